#pragma once
// Stand-in for CoreGraphics font objects, backed by FreeType: metrics in font units, glyph
// advances, raw tables and copies at other variation-axis values.

#include <CoreGraphics/CGDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using CGGlyph = std::uint16_t;

class CGFont;
using CGFontRef = std::shared_ptr<const CGFont>;

struct CGFontVariationAxis {
  std::uint32_t identifier = 0; // the axis tag, e.g. 'wght'
  double minimum = 0;
  double default_value = 0;
  double maximum = 0;
};

// Null when the data holds no font. The first face of a collection is used.
CGFontRef CGFontCreateWithDataProvider(const CGDataProviderRef& provider);
int CGFontGetUnitsPerEm(const CGFontRef& font);
int CGFontGetAscent(const CGFontRef& font);
int CGFontGetDescent(const CGFontRef& font);
// Advances in font units at the font's current variation; false for a null font.
bool CGFontGetGlyphAdvances(const CGFontRef& font, const CGGlyph* glyphs, std::size_t count, int* advances);
// The table's bytes, or null when the font has no such table.
CGDataBytes CGFontCopyTableForTag(const CGFontRef& font, std::uint32_t tag);
std::vector<CGFontVariationAxis> CGFontCopyVariationAxes(const CGFontRef& font);
// A copy with the given axis values (by tag); null when the font cannot be copied.
CGFontRef CGFontCreateCopyWithVariations(const CGFontRef& font, const std::map<std::uint32_t, double>& variations);
