#pragma once
// Stand-in for CoreText fonts made from a CoreGraphics font at one size: character-to-glyph
// lookup, glyph bounds and drawing glyphs into an alpha-only bitmap context with
// anti-aliasing, outlines unhinted as the Mac draws them.

#include <CoreGraphics/CGBitmapContext.h>
#include <CoreGraphics/CGFont.h>
#include <QuartzDisplayServices/CGGeometry.h>

#include <cstddef>
#include <cstdint>
#include <memory>

using UniChar = std::uint16_t;

class CTFont {
public:
  CTFont(CGFontRef font, CGFloat size) : m_font(std::move(font)), m_size(size) {}
  const CGFontRef& graphics_font() const { return m_font; }
  CGFloat size() const { return m_size; }

private:
  CGFontRef m_font;
  CGFloat m_size = 0;
};

using CTFontRef = std::shared_ptr<const CTFont>;

enum CTFontOrientation : std::uint32_t { kCTFontOrientationDefault = 0, kCTFontOrientationHorizontal = 1 };

// size is the em size in points (pixels of a 1x bitmap). The matrix and attributes of the
// Mac's form are left out.
CTFontRef CTFontCreateWithGraphicsFont(const CGFontRef& font, CGFloat size);
// UTF-16 in; a surrogate pair's glyph goes to its first position and 0 to the second.
// False when any character has no glyph (its glyph is then 0).
bool CTFontGetGlyphsForCharacters(const CTFontRef& font, const UniChar* characters, CGGlyph* glyphs, std::size_t count);
// Each glyph's outline bounds at the font's size, y up from the baseline; returns their union.
CGRect CTFontGetBoundingRectsForGlyphs(const CTFontRef& font, CTFontOrientation orientation, const CGGlyph* glyphs,
                                       CGRect* rects, std::size_t count);
// Draws each glyph with its origin at the position (context coordinates, from the bottom left).
void CTFontDrawGlyphs(const CTFontRef& font, const CGGlyph* glyphs, const CGPoint* positions, std::size_t count,
                      const CGContextRef& context);
