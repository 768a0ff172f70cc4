#include <gtest/gtest.h>

#include "canvas_fixture.h"
#include "kp_coach/tools_glyphs.h"
#include "kp_coach/tools_paint.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace kp_coach;
using raster::Canvas;
using tools::Panel;
namespace item = tools::item;

namespace {

using canvas_fixture::canvas;
using canvas_fixture::px;
using canvas_fixture::striped;

Panel panel(std::vector<tools::Item> items, double alpha = 1) {
  Panel p;
  p.items = std::move(items);
  p.alpha = alpha;
  return p;
}

void paint(Canvas& c, const std::vector<Panel>& panels, bool use_alpha = false, raster::TextRenderer* text = nullptr,
           double ox = 0, double oy = 0, double scale = 1) {
  tools_paint::paint(c, panels, use_alpha, text, ox, oy, scale);
}

// Renders every text as a solid block 2 pixels per character wide and size pixels high, and
// remembers what it was asked for.
struct block_text_t : raster::TextRenderer {
  std::vector<std::pair<std::string, double>> asked;
  raster::TextMask render(const std::string& text, double size, bool bold) override {
    asked.emplace_back(text + (bold ? "/bold" : ""), size);
    raster::TextMask m;
    m.width = static_cast<std::int32_t>(text.size() * 2);
    m.height = static_cast<std::int32_t>(size);
    m.data.assign(static_cast<std::size_t>(m.width * m.height), 255);
    return m;
  }
};

const item::Fill red_fill{0, 0, 4, 4, 1, 0xFF0000, 0};

} // namespace

TEST(ToolsPaint, PanelAlphaAppliesOnlyWhenAsked) {
  struct case_t {
    bool use_alpha;
    double panel_alpha;
    std::uint32_t expected;
  };
  const case_t cases[] = {
      {false, 0.5, 0xFFFF0000}, {false, 0.0, 0xFFFF0000}, {true, 1.0, 0xFFFF0000},
      {true, 0.5, 0x80800000},  {true, 0.0, 0},           {true, -1.0, 0},
  };
  for (const case_t& k : cases) {
    Canvas c = canvas(4, 4);
    paint(c, {panel({red_fill}, k.panel_alpha)}, k.use_alpha);
    EXPECT_EQ(px(c, 1, 1), k.expected) << k.use_alpha << " " << k.panel_alpha;
  }
}

TEST(ToolsPaint, LaterItemsAndPanelsPaintOverEarlierOnes) {
  Canvas c = canvas(4, 4);
  item::Fill blue = red_fill;
  blue.colour = 0x0000FF;
  item::Fill green = red_fill;
  green.colour = 0x00FF00;
  green.w = 2;
  paint(c, {panel({red_fill, blue}), panel({green})});
  EXPECT_EQ(px(c, 0, 0), 0xFF00FF00u);
  EXPECT_EQ(px(c, 3, 3), 0xFF0000FFu);
}

TEST(ToolsPaint, ShadowNeverPaintsUnderItsCard) {
  Canvas c = canvas(24, 40);
  paint(c, {panel({item::Shadow{4, 4, 8, 8, 0, 1}})});
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) EXPECT_EQ(px(c, x, y), 0u) << x << "," << y;
  // Half the strength where the dropped box sticks out below the card.
  EXPECT_EQ(px(c, 8, 12), 0x80000000u);
  EXPECT_EQ(px(c, 8, 17), 0x80000000u);
  // Fading over 14 pixels beyond the dropped box: 7.5 below it, (1 - 7.5/14)^2 / 2.
  EXPECT_EQ(px(c, 8, 25), 0x1B000000u);
  EXPECT_EQ(px(c, 8, 33), 0u);
  // A little above the dropped box at the side: distance hypot(1.5, 4.5).
  EXPECT_EQ(px(c, 2, 5), 0x38000000u);
  // Above the card it reaches only blur minus drop: 4 above the card is 9.5 from the dropped box.
  EXPECT_EQ(px(c, 8, 0), 0x0D000000u);

  // The card's own fill then covers its area alone.
  paint(c, {panel({item::Fill{4, 4, 8, 8, 0.5, 0xFFFFFF, 0}})});
  EXPECT_EQ(px(c, 6, 6), 0x80808080u);
}

namespace {

// Signed distance from a pixel's centre to a rounded box, negative inside.
double distance(int x, int y, double bx, double by, double bw, double bh, double r) {
  const double qx = std::abs(x + 0.5 - (bx + bw / 2)) - (bw / 2 - r), qy = std::abs(y + 0.5 - (by + bh / 2)) - (bh / 2 - r);
  const double out = (qx > 0 && qy > 0) ? std::sqrt(qx * qx + qy * qy) : std::max(qx, 0.0) + std::max(qy, 0.0);
  return out + std::min(std::max(qx, qy), 0.0) - r;
}

std::size_t pixels_off(const Canvas& got, const Canvas& want) {
  std::size_t off = 0;
  for (std::size_t i = 0; i < got.pixels.size(); ++i) off += got.pixels[i] != want.pixels[i];
  return off;
}

} // namespace

TEST(ToolsPaint, RowsPaintedAsRunsMatchEveryPixelsOwnShadowAndLine) {
  struct box_case_t {
    double x, y, w, h, radius, alpha, scale;
  };
  const std::vector<box_case_t> cases = {
      {30.5, 20.25, 150, 120.5, 14.5, 0.45, 1}, // fractional edges over the stripes
      {20, 10, 60, 40, 12, 1.0, 2},             // at scale 2, full strength
      {-10, -8, 90, 70, 30, 0.7, 1},            // cut by the canvas's top and left
      {40, 30, 160, 12, 40, 0.5, 1},            // a capsule: its ends all corner
      {50, 40, 100, 80, 0, 0.8, 1.5},           // square corners
  };
  for (const auto& t : cases) {
    const double s = t.scale, x = t.x * s, y = t.y * s, w = t.w * s, h = t.h * s;
    // The shadow: nothing under the card, elsewhere (1 - t)^2 / 2 of the strength over the blur
    // beyond the card moved down by 6.
    Canvas got = striped(240, 200);
    Canvas want = got;
    const double blur = 14 * s, drop = 6 * s, r = std::min(t.radius * s, std::min(w, h) / 2);
    for (int py = 0; py < want.height; ++py) {
      for (int px = 0; px < want.width; ++px) {
        if (distance(px, py, x, y, w, h, r) < 0) continue;
        const double f = std::clamp(distance(px, py, x, y + drop, w, h, r) / blur, 0.0, 1.0);
        raster::blend(want.pixels[static_cast<std::size_t>(py * want.width + px)], 0, (1 - f) * (1 - f) * t.alpha * 0.5);
      }
    }
    paint(got, {panel({item::Shadow{t.x, t.y, t.w, t.h, t.radius, t.alpha}})}, false, nullptr, 0, 0, s);
    EXPECT_EQ(pixels_off(got, want), 0u) << "shadow " << t.x << "," << t.y << " scale " << s;

    // The line: width lw centred half a line inside the edge.
    got = striped(240, 200);
    want = got;
    const double lw = 1.5 * s, hw = lw / 2;
    const double cw = w - lw, ch = h - lw, rc = std::min(std::max(t.radius * s - hw, 0.0), std::min(cw, ch) / 2);
    for (int py = 0; py < want.height; ++py) {
      for (int px = 0; px < want.width; ++px) {
        const double d = distance(px, py, x + hw, y + hw, cw, ch, rc);
        raster::blend(want.pixels[static_cast<std::size_t>(py * want.width + px)], 0xFFCC33,
                      std::clamp(hw + 0.5 - std::abs(d + hw), 0.0, 1.0) * t.alpha);
      }
    }
    paint(got, {panel({item::Stroke{t.x, t.y, t.w, t.h, t.alpha, 0xFFCC33, t.radius, 1.5}})}, false, nullptr, 0, 0, s);
    EXPECT_EQ(pixels_off(got, want), 0u) << "stroke " << t.x << "," << t.y << " scale " << s;
  }
}

TEST(ToolsPaint, StrokeLiesOneLineWidthInsideTheEdge) {
  Canvas c = canvas(16, 16);
  paint(c, {panel({item::Stroke{2, 2, 10, 10, 1, 0xFFFFFF, 0, 1}})});
  // The first and second pixels inside each straight edge at half strength.
  EXPECT_EQ(px(c, 1, 6), 0u);
  EXPECT_EQ(px(c, 2, 6), 0x80808080u);
  EXPECT_EQ(px(c, 3, 6), 0x80808080u);
  EXPECT_EQ(px(c, 4, 6), 0u);
  EXPECT_EQ(px(c, 11, 6), 0x80808080u);
  EXPECT_EQ(px(c, 10, 6), 0x80808080u);
  EXPECT_EQ(px(c, 12, 6), 0u);
  EXPECT_EQ(px(c, 6, 2), 0x80808080u);
  EXPECT_EQ(px(c, 6, 6), 0u);

  // At scale 2 the line is two pixels wide, its middle one line width inside the edge.
  Canvas big = canvas(32, 32);
  paint(big, {panel({item::Stroke{2, 2, 10, 10, 1, 0xFFFFFF, 0, 1}})}, false, nullptr, 0, 0, 2);
  EXPECT_EQ(px(big, 4, 12), 0u);
  EXPECT_EQ(px(big, 5, 12), 0xFFFFFFFFu);
  EXPECT_EQ(px(big, 6, 12), 0xFFFFFFFFu);
  EXPECT_EQ(px(big, 7, 12), 0u);
}

namespace {

std::shared_ptr<const tools::Thumb> thumb(std::uint32_t w, std::uint32_t h, std::vector<std::uint32_t> pixels) {
  auto t = std::make_shared<tools::Thumb>();
  t->width = w;
  t->height = h;
  t->pixels = std::move(pixels);
  return t;
}

} // namespace

TEST(ToolsPaint, ThumbnailCoversItsRectangleCroppedEqually) {
  const std::uint32_t a = 0xFF110000, b = 0xFF002200, cc = 0xFF000033, d = 0xFF444444;
  // Wider than the square: the outer columns are cropped off.
  Canvas wide = canvas(2, 2);
  paint(wide, {panel({item::Thumb{thumb(4, 2, {a, b, cc, d, d, cc, b, a}), 0, 0, 2, 2, 0}})});
  EXPECT_EQ(px(wide, 0, 0), b);
  EXPECT_EQ(px(wide, 1, 0), cc);
  EXPECT_EQ(px(wide, 0, 1), cc);
  EXPECT_EQ(px(wide, 1, 1), b);
  // Taller: the top and bottom rows are cropped off.
  Canvas tall = canvas(2, 2);
  paint(tall, {panel({item::Thumb{thumb(2, 4, {a, a, b, cc, d, b, cc, cc}), 0, 0, 2, 2, 0}})});
  EXPECT_EQ(px(tall, 0, 0), b);
  EXPECT_EQ(px(tall, 1, 0), cc);
  EXPECT_EQ(px(tall, 0, 1), d);
  EXPECT_EQ(px(tall, 1, 1), b);
  // Scaled up without letterboxing: every pixel of a wide rectangle is painted.
  Canvas up = canvas(8, 2);
  paint(up, {panel({item::Thumb{thumb(2, 2, {a, b, cc, d}), 0, 0, 8, 2, 0}})});
  for (int x = 0; x < 8; ++x) EXPECT_NE(px(up, x, 0) >> 24, 0u) << x;
  EXPECT_EQ(px(up, 0, 0), a);
  EXPECT_EQ(px(up, 7, 0), b);
}

TEST(ToolsPaint, ThumbnailTransparencyAndPanelStrength) {
  const std::uint32_t under = 0xFF112233;
  Canvas c = canvas(3, 1, under);
  c.pixels[1] = 0;
  // Clear, half-transparent red (premultiplied 64 at alpha 128), opaque green.
  paint(c, {panel({item::Thumb{thumb(3, 1, {0x00000000, 0x80400000, 0xFF00FF00}), 0, 0, 3, 1, 0}})});
  EXPECT_EQ(px(c, 0, 0), under);
  // Straight red 128 at 128/255 coverage: neither darkened twice nor painted opaque.
  EXPECT_EQ(px(c, 1, 0), 0x80400000u);
  EXPECT_EQ(px(c, 2, 0), 0xFF00FF00u);
  // Over an opaque pixel: 128 * a + 0x11 * (1 - a) and so on.
  Canvas over = canvas(1, 1, under);
  paint(over, {panel({item::Thumb{thumb(1, 1, {0x80400000}), 0, 0, 1, 1, 0}})});
  EXPECT_EQ(px(over, 0, 0), 0xFF491119u);

  Canvas half = canvas(1, 1);
  paint(half, {panel({item::Thumb{thumb(1, 1, {0xFFFF0000}), 0, 0, 1, 1, 0}}, 0.5)}, true);
  EXPECT_EQ(px(half, 0, 0), 0x80800000u);
}

TEST(ToolsPaint, ThumbnailCornersAreRounded) {
  Canvas c = canvas(10, 10);
  paint(c, {panel({item::Thumb{thumb(1, 1, {0xFFFFFFFF}), 0, 0, 10, 10, 5}})});
  EXPECT_EQ(px(c, 0, 0), 0u);
  EXPECT_EQ(px(c, 5, 5), 0xFFFFFFFFu);
  EXPECT_EQ(px(c, 5, 1), 0xFFFFFFFFu);
  EXPECT_EQ(px(c, 9, 9), 0u);
}

TEST(ToolsPaint, BrokenOrEmptyThumbnailsPaintNothing) {
  std::vector<tools::Item> items{
      item::Thumb{nullptr, 0, 0, 4, 4, 0},
      item::Thumb{thumb(0, 0, {}), 0, 0, 4, 4, 0},
      item::Thumb{thumb(4, 4, {0xFFFFFFFF}), 0, 0, 4, 4, 0}, // fewer pixels than its size says
      item::Thumb{thumb(1, 1, {0xFFFFFFFF}), 0, 0, 0, 4, 0},
      item::Thumb{thumb(1, 1, {0xFFFFFFFF}), 0, 0, std::numeric_limits<double>::quiet_NaN(), 4, 0},
      item::Thumb{thumb(2, 2, {0xFFFFFFFF, 0, 0, 0}), 0, 0, 4, std::numeric_limits<double>::infinity(), 0},
      item::Thumb{thumb(2, 2, {0xFFFFFFFF, 0, 0, 0}), -std::numeric_limits<double>::infinity(), 0, 4, 4, 0},
  };
  Canvas c = canvas(4, 4);
  paint(c, {panel(items)});
  for (const std::uint32_t p : c.pixels) EXPECT_EQ(p, 0u);
}

TEST(ToolsPaint, ClipsToTheCanvasAtAnyOrigin) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), huge = 1e300;
  // A panel at (8, 8) that reaches past a 4 x 4 canvas whose corner is the view point (10, 10).
  Canvas c = canvas(4, 4);
  paint(c, {panel({item::Fill{8, 8, 4, 4, 1, 0xFF0000, 0}})}, false, nullptr, 10, 10);
  EXPECT_EQ(px(c, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(px(c, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(px(c, 2, 1), 0u);
  EXPECT_EQ(px(c, 1, 2), 0u);

  // Far off, huge and not-a-number geometry neither crashes nor paints.
  Canvas d = canvas(4, 4);
  auto t = thumb(1, 1, {0xFFFFFFFF});
  for (const double v : {nan, huge, -huge, 1e9}) {
    paint(d, {panel({item::Shadow{v, v, 4, 4, 2, 1}, item::Stroke{v, 0, 4, 4, 1, 0xFFFFFF, 1, 1},
                     item::Glyph{v, v, 4, 4, 1, 0xFFFFFF, 0, 3, false}, item::Thumb{t, v, v, 4, 4, 1}})});
    paint(d, {panel({item::Fill{0, 0, 4, 4, 1, 0xFFFFFF, 0}})}, false, nullptr, v, v, v);
  }
  for (const std::uint32_t p : d.pixels) EXPECT_EQ(p, 0u);

  Canvas empty;
  paint(empty, {panel({red_fill})});
  Canvas lying = canvas(4, 4);
  lying.pixels.resize(3);
  paint(lying, {panel({red_fill, item::Shadow{0, 0, 4, 4, 0, 1}})});
  EXPECT_EQ(lying.pixels, std::vector<std::uint32_t>(3, 0));
}

TEST(ToolsPaint, GlyphItemUsesItsPlainOrAlternateBitmap) {
  for (const bool alt : {false, true}) {
    Canvas c = canvas(60, 60);
    paint(c, {panel({item::Glyph{0, 0, 60, 60, 1, 0xFFFFFF, 0, 5, alt}})});
    const std::uint8_t* bits = glyphs::tool_bitmap(5, alt);
    ASSERT_NE(bits, nullptr);
    for (int y = 0; y < 60; y += 3)
      for (int x = 0; x < 60; x += 3)
        EXPECT_EQ(px(c, x, y) >> 24, bits[y * 60 + x]) << alt << " " << x << "," << y;
  }
  // Numbers past the table paint nothing.
  Canvas c = canvas(8, 8);
  paint(c, {panel({item::Glyph{0, 0, 8, 8, 1, 0xFFFFFF, 0, 25, false}})});
  for (const std::uint32_t p : c.pixels) EXPECT_EQ(p, 0u);
}

TEST(ToolsPaint, TextIsPlacedByLeftEdgeAndCentreAtScale) {
  block_text_t text;
  Canvas c = canvas(40, 40);
  // "ab" at size 4, scale 2: a mask 4 wide and 8 high, its centre at canvas row 2 * (10 - 2).
  paint(c, {panel({item::Text{"ab", 5, 10, 4, 1, 0xFFFFFF, true}})}, false, &text, 2, 2, 2);
  ASSERT_EQ(text.asked.size(), 1u);
  EXPECT_EQ(text.asked[0].first, "ab/bold");
  EXPECT_DOUBLE_EQ(text.asked[0].second, 8);
  EXPECT_EQ(px(c, 5, 11), 0u);
  EXPECT_EQ(px(c, 6, 12), 0xFFFFFFFFu);
  EXPECT_EQ(px(c, 9, 19), 0xFFFFFFFFu);
  EXPECT_EQ(px(c, 10, 12), 0u);
  EXPECT_EQ(px(c, 6, 20), 0u);

  // Without a renderer text paints nothing.
  Canvas plain = canvas(40, 40);
  paint(plain, {panel({item::Text{"ab", 5, 10, 4, 1, 0xFFFFFF, true}})}, false, nullptr, 2, 2, 2);
  for (const std::uint32_t p : plain.pixels) EXPECT_EQ(p, 0u);
}

TEST(ToolsPaint, TextMeasureWithAndWithoutRenderer) {
  tools_paint::TextMeasure fallback(nullptr, 2);
  EXPECT_DOUBLE_EQ(fallback.text_width("Tools", false, 12), 33);
  EXPECT_DOUBLE_EQ(fallback.text_width("Tools", true, 12), 36);
  // Characters, not bytes: "·" and "…" are one each.
  EXPECT_DOUBLE_EQ(fallback.text_width("a\xC2\xB7" "b\xE2\x80\xA6", false, 10), 4 * 10 * 0.55);
  EXPECT_DOUBLE_EQ(fallback.text_width("", true, 10), 0);

  block_text_t text;
  tools_paint::TextMeasure real(&text, 2);
  // Rendered at 24 pixels; 10 pixels of mask are 5 points.
  EXPECT_DOUBLE_EQ(real.text_width("Tools", true, 12), 5);
  ASSERT_EQ(text.asked.size(), 1u);
  EXPECT_DOUBLE_EQ(text.asked[0].second, 24);
  // A scale that is not positive counts as 1.
  tools_paint::TextMeasure flat(&text, 0);
  EXPECT_DOUBLE_EQ(flat.text_width("Tools", false, 12), 10);
}

TEST(ToolGlyphs, EveryBitmapIsSixtySquareDrawnAndDistinct) {
  static_assert(glyphs::tool_bitmap_size == 60);
  constexpr std::size_t size = 60 * 60;
  std::vector<std::vector<std::uint8_t>> seen;
  for (int g = 0; g < glyphs::tool_glyph_count; ++g) {
    for (const bool alt : {false, true}) {
      const std::uint8_t* bits = glyphs::tool_bitmap(static_cast<std::uint8_t>(g), alt);
      ASSERT_NE(bits, nullptr) << g;
      std::vector<std::uint8_t> copy(bits, bits + size);
      std::size_t covered = 0;
      for (const std::uint8_t v : copy) covered += v > 127;
      // Enough ink to read at 16 points, and never a solid block.
      EXPECT_GT(covered, size / 40) << g << " " << alt;
      EXPECT_LT(covered, size * 3 / 4) << g << " " << alt;
      for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_NE(seen[i], copy) << g << " " << alt << " vs " << i;
      seen.push_back(std::move(copy));
    }
  }
  EXPECT_EQ(glyphs::tool_bitmap(25, false), nullptr);
  EXPECT_EQ(glyphs::tool_bitmap(255, true), nullptr);
}
