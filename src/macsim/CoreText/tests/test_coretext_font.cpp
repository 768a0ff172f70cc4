#include <gtest/gtest.h>

#include <CoreGraphics/CGBitmapContext.h>
#include <CoreGraphics/CGDataProvider.h>
#include <CoreGraphics/CGFont.h>
#include <CoreText/CTFont.h>

#include <algorithm>
#include <numeric>

namespace {

constexpr const char* system_font = "/System/Library/Fonts/SFNS.ttf";
constexpr std::uint32_t wght = 0x77676874;

CGFontRef system_cgfont() { return CGFontCreateWithDataProvider(CGDataProviderCreateWithFilename(system_font)); }

int advance_of(const CGFontRef& font, UniChar c) {
  const CTFontRef ct = CTFontCreateWithGraphicsFont(font, 12);
  CGGlyph g = 0;
  CTFontGetGlyphsForCharacters(ct, &c, &g, 1);
  int advance = 0;
  CGFontGetGlyphAdvances(font, &g, 1, &advance);
  return advance;
}

} // namespace

TEST(CoreTextFont, SystemFontResolvesWithAWeightAxis) {
  const CGFontRef font = system_cgfont();
  ASSERT_NE(font, nullptr);
  EXPECT_GT(CGFontGetUnitsPerEm(font), 0);
  EXPECT_GT(CGFontGetAscent(font), 0);
  EXPECT_LT(CGFontGetDescent(font), 0);
  const auto axes = CGFontCopyVariationAxes(font);
  ASSERT_EQ(axes.size(), 1u);
  EXPECT_EQ(axes[0].identifier, wght);

  // The heavier weights are a face of their own, with its own advances.
  const CGFontRef semibold = CGFontCreateCopyWithVariations(font, {{wght, 600}});
  const CGFontRef light = CGFontCreateCopyWithVariations(font, {{wght, 300}});
  ASSERT_NE(semibold, nullptr);
  ASSERT_NE(light, nullptr);
  EXPECT_GT(advance_of(semibold, 'm'), advance_of(font, 'm'));
  EXPECT_EQ(advance_of(light, 'm'), advance_of(font, 'm'));
  EXPECT_NE(CGFontCopyTableForTag(font, 0x6B65726E), nullptr); // 'kern'
  EXPECT_EQ(CGFontCopyTableForTag(font, 0x7A7A7A7A), nullptr);
}

TEST(CoreTextFont, OtherPathsAreReadAsTheyAre) {
  EXPECT_EQ(CGDataProviderCreateWithFilename("/System/Library/Fonts/Missing.ttf"), nullptr);
  EXPECT_EQ(CGDataProviderCreateWithFilename(nullptr), nullptr);
  const CGDataProviderRef self = CGDataProviderCreateWithFilename("/proc/self/cmdline");
  ASSERT_NE(self, nullptr);
  EXPECT_FALSE(CGDataProviderCopyData(self)->empty());
  EXPECT_EQ(CGFontCreateWithDataProvider(self), nullptr); // not a font
}

TEST(CoreTextFont, GlyphsForCharactersAndSurrogatePairs) {
  const CTFontRef font = CTFontCreateWithGraphicsFont(system_cgfont(), 20);
  const UniChar text[] = {'A', 0xD83D, 0xDE00, 0x4E00};
  CGGlyph glyphs[4] = {9, 9, 9, 9};
  EXPECT_FALSE(CTFontGetGlyphsForCharacters(font, text, glyphs, 4)); // the font lacks U+4E00
  EXPECT_NE(glyphs[0], 0);
  EXPECT_EQ(glyphs[2], 0); // a pair's second place
  EXPECT_EQ(glyphs[3], 0);
}

TEST(CoreTextFont, DrawsAntiAliasedGlyphsFromTheBottomLeft) {
  const CTFontRef font = CTFontCreateWithGraphicsFont(system_cgfont(), 20);
  const UniChar c = 'l';
  CGGlyph g = 0;
  ASSERT_TRUE(CTFontGetGlyphsForCharacters(font, &c, &g, 1));
  CGRect box;
  const CGRect all = CTFontGetBoundingRectsForGlyphs(font, kCTFontOrientationHorizontal, &g, &box, 1);
  EXPECT_GT(box.size.height, 10);
  EXPECT_EQ(all.size.height, box.size.height);

  // 'l' drawn with its baseline 2 pixels up fills a column from row 17 upwards, not the two
  // rows under its baseline.
  const CGContextRef ctx = CGBitmapContextCreate(nullptr, 10, 20, 8, 0, nullptr, kCGImageAlphaOnly);
  ASSERT_NE(ctx, nullptr);
  const CGPoint at{1.3, 2};
  CTFontDrawGlyphs(font, &g, &at, 1, ctx);
  const auto* bytes = static_cast<const std::uint8_t*>(CGBitmapContextGetData(ctx));
  const auto row_sum = [&](int row) { return std::accumulate(bytes + row * 10, bytes + row * 10 + 10, 0); };
  EXPECT_GT(row_sum(17), 255);
  EXPECT_GT(row_sum(5), 255);
  EXPECT_EQ(row_sum(18), 0);
  EXPECT_EQ(row_sum(19), 0);
  // A fractional position gives partly covered edge pixels.
  EXPECT_TRUE(std::any_of(bytes, bytes + 200, [](std::uint8_t b) { return b > 0 && b < 255; }));

  EXPECT_EQ(CGBitmapContextCreate(nullptr, 10, 10, 8, 40, nullptr, 1), nullptr); // only alpha-only bitmaps
}
