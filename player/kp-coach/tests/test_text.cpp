#include <gtest/gtest.h>

#include "kp_coach/text.h"

#include <CoreGraphics/CGDataProvider.h>
#include <CoreGraphics/CGFont.h>
#include <CoreText/CTFont.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

using kp_coach::raster::TextMask;
using kp_coach::text::FontText;

namespace {

FontText system_text() {
  auto text = FontText::platform();
  if (!text) throw std::runtime_error("the system font is missing");
  return std::move(*text);
}

int max_byte(const TextMask& m) {
  return m.data.empty() ? 0 : *std::max_element(m.data.begin(), m.data.end());
}

// Metrics of the system font as the platform reports them.
struct metrics_t {
  int units, ascender, descender;
};
metrics_t system_metrics() {
  const CGFontRef font = CGFontCreateWithDataProvider(CGDataProviderCreateWithFilename(kp_coach::text::system_font_path));
  return metrics_t{CGFontGetUnitsPerEm(font), CGFontGetAscent(font), CGFontGetDescent(font)};
}

} // namespace

TEST(FontText, SizesRoundHalfAwayFromZeroAndStartAtSix) {
  const std::vector<std::pair<double, int>> cases = {
      {0, 6}, {-3, 6}, {6.49, 6}, {6.5, 7}, {10.8, 11}, {11.2, 11}, {11.49, 11}, {11.5, 12}, {std::nan(""), 6}};
  for (const auto& [size, px] : cases) EXPECT_EQ(kp_coach::text::pixel_size(size), px) << size;

  FontText text = system_text();
  const metrics_t m = system_metrics();
  for (const int px : {6, 11, 20}) {
    const TextMask mask = text.render("Hx", px, false);
    const float line = static_cast<float>(px) * static_cast<float>(m.ascender - m.descender) / static_cast<float>(m.units);
    EXPECT_EQ(mask.height, static_cast<int>(std::ceil(line))) << px;
    EXPECT_EQ(mask.data.size(), static_cast<std::size_t>(mask.width * mask.height));
    EXPECT_GT(max_byte(mask), 150);
  }
  // Below 6.5 every size is the 6-pixel rendering, cached once.
  FontText small = system_text();
  const TextMask six = small.render("Hx", 6, false);
  EXPECT_EQ(small.render("Hx", 0, false).data, six.data);
  EXPECT_EQ(small.render("Hx", -4, false).data, six.data);
  EXPECT_EQ(small.cache_size(), 1u);
  // An absurd size gives no text rather than exhausting memory.
  const TextMask huge = small.render("Hx", 1e9, false);
  EXPECT_TRUE(huge.data.empty());
}

TEST(FontText, CachesOneEntryPerTextPixelSizeAndWeight) {
  FontText text = system_text();
  const TextMask empty = text.render("", 11, false);
  EXPECT_EQ(empty.width, 0);
  EXPECT_GT(empty.height, 0);
  EXPECT_TRUE(empty.data.empty());
  EXPECT_EQ(text.cache_size(), 1u);

  const TextMask first = text.render("Ann", 11.2, false);
  TextMask again = text.render("Ann", 10.8, false);
  EXPECT_EQ(text.cache_size(), 2u);
  EXPECT_EQ(again.data, first.data);
  // What a caller gets is its own copy.
  std::fill(again.data.begin(), again.data.end(), 0);
  EXPECT_EQ(text.render("Ann", 11, false).data, first.data);

  ASSERT_TRUE(text.has_semibold());
  const TextMask bold = text.render("Ann", 11, true);
  EXPECT_EQ(text.cache_size(), 3u);
  EXPECT_NE(bold.data, first.data);
  EXPECT_GE(bold.width, first.width);
}

TEST(FontText, WithoutSemiboldBoldUsesTheRegularFaceUnderItsOwnKey) {
  FontText text(kp_coach::text::read_first(kp_coach::text::system_font_path), nullptr);
  const TextMask regular = text.render("Guest 7", 12, false);
  const TextMask bold = text.render("Guest 7", 12, true);
  EXPECT_EQ(text.cache_size(), 2u);
  EXPECT_EQ(regular.width, bold.width);
  EXPECT_EQ(regular.data, bold.data);
}

TEST(FontText, CacheEmptiesWholeOncePastTwoHundredFiftySix) {
  FontText text = system_text();
  for (int i = 0; i < 257; ++i) text.render(std::to_string(i), 6, false);
  EXPECT_EQ(text.cache_size(), 257u);
  text.render("0", 6, false); // a hit changes nothing
  EXPECT_EQ(text.cache_size(), 257u);
  text.render("new", 6, false);
  EXPECT_EQ(text.cache_size(), 1u);
}

TEST(FontText, LaysOutWithAdvancesKerningAndTheMissingGlyph) {
  FontText text = system_text();
  // A pair the font kerns sits tighter than its glyphs apart.
  const TextMask a = text.render("A", 40, false), v = text.render("V", 40, false), av = text.render("AV", 40, false);
  EXPECT_LT(av.width, a.width + v.width - 1);

  // A character the font lacks is its missing-glyph shape and still moves the caret.
  const TextMask cjk = text.render("\xE4\xB8\x80", 20, false); // U+4E00
  EXPECT_GT(cjk.width, 0);
  EXPECT_GT(max_byte(cjk), 0);
  EXPECT_GT(text.render("a\xE4\xB8\x80", 20, false).width, text.render("a", 20, false).width);

  // The mask is exactly as wide as the caret's travel: the hook of an "f" reaches past its
  // advance and is cut there, while a following space leaves room for it.
  const metrics_t m = system_metrics();
  const CGFontRef font = CGFontCreateWithDataProvider(CGDataProviderCreateWithFilename(kp_coach::text::system_font_path));
  const TextMask f = text.render("f", 100, false), f_space = text.render("f ", 100, false);
  int advance = 0;
  const UniChar f_char = 'f';
  CGGlyph glyph = 0;
  ASSERT_TRUE(CTFontGetGlyphsForCharacters(CTFontCreateWithGraphicsFont(font, 100), &f_char, &glyph, 1));
  ASSERT_TRUE(CGFontGetGlyphAdvances(font, &glyph, 1, &advance));
  EXPECT_EQ(f.width, static_cast<int>(std::ceil(static_cast<float>(advance) * 100.0f / static_cast<float>(m.units))));
  ASSERT_GT(f_space.width, f.width);
  ASSERT_EQ(f_space.height, f.height);
  int cut_ink = 0;
  for (int y = 0; y < f.height; ++y) {
    EXPECT_EQ(f.data[static_cast<std::size_t>(y * f.width + f.width - 1)],
              f_space.data[static_cast<std::size_t>(y * f_space.width + f.width - 1)]);
    cut_ink += f_space.data[static_cast<std::size_t>(y * f_space.width + f.width)];
  }
  EXPECT_GT(cut_ink, 0);
}

TEST(FontText, BytesThatAreNotUtf8AreEachAReplacementCharacter) {
  // An overlong slash is no slash, a cut or a surrogate is no character: each byte draws as
  // U+FFFD.
  FontText text = system_text();
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"a\xC0\xAF", "a" + r + r},
      {"a\xE0\x80\xAF", "a" + r + r + r},
      {"a\xED\xA0\x80", "a" + r + r + r},
      {"a\xE2\x82", "a" + r + r},
  };
  for (const auto& [bytes, replaced] : cases) {
    const TextMask got = text.render(bytes, 20, false), want = text.render(replaced, 20, false);
    EXPECT_EQ(got.width, want.width) << replaced;
    EXPECT_EQ(got.data, want.data) << replaced;
  }
}

TEST(FontText, OverlappingCoverageSaturates) {
  // Combining marks have no advance, so four of them land on the same pixels.
  FontText text = system_text();
  const TextMask one = text.render("a\xCC\x81", 30, false);
  const TextMask four = text.render("a\xCC\x81\xCC\x81\xCC\x81\xCC\x81", 30, false);
  ASSERT_EQ(one.width, four.width);
  ASSERT_EQ(one.data.size(), four.data.size());
  bool saturated_edge = false;
  for (std::size_t i = 0; i < one.data.size(); ++i) {
    EXPECT_GE(four.data[i], one.data[i]) << i; // adding never wraps around
    saturated_edge = saturated_edge || (one.data[i] > 0 && one.data[i] < 100 && four.data[i] == 255);
  }
  EXPECT_TRUE(saturated_edge);
}

TEST(FontText, UnreadableFontsGiveNoFace) {
  EXPECT_EQ(kp_coach::text::read_first("/nonexistent/font.ttf"), nullptr);
  const std::string path = ::testing::TempDir() + "/not-a-font.ttf";
  {
    std::ofstream out(path, std::ios::binary);
    out << "this is plain text, not a font";
  }
  EXPECT_EQ(kp_coach::text::read_first(path), nullptr);
  std::remove(path.c_str());
  EXPECT_NE(kp_coach::text::read_first(kp_coach::text::system_font_path), nullptr);
}
