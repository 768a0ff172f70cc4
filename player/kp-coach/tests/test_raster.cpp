#include <gtest/gtest.h>

#include "canvas_fixture.h"
#include "kp_coach/glyphs.h"
#include "kp_coach/raster.h"
#include "kp_coach/scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace kp_coach;
using raster::Canvas;
using raster::RectD;
using raster::TextMask;

namespace {

constexpr std::uint32_t white = 0xFFFFFF;
// The dark edge alone at full edge coverage: 0.55 of 0x0A0A12, premultiplied.
constexpr std::uint32_t edge_only = 0x8C06060A;
constexpr std::uint32_t label_ink = 0xFF0C0C14;

using canvas_fixture::canvas;
using canvas_fixture::px;
using canvas_fixture::striped;
std::uint32_t alpha(std::uint32_t p) { return p >> 24; }

TextMask solid_mask(int w, int h, std::uint8_t value = 255) {
  TextMask m;
  m.width = w;
  m.height = h;
  m.data.assign(static_cast<std::size_t>(w * h), value);
  return m;
}

client::Ink dot(double x, double y, double width, std::uint32_t colour, double a = 1) {
  client::Ink ink;
  ink.parts = {{client::PointF{x, y}}};
  ink.width = width;
  ink.colour = colour;
  ink.alpha = a;
  return ink;
}

bool all_clear(const Canvas& c) {
  for (const auto p : c.pixels) {
    if (p != 0) return false;
  }
  return true;
}

// A renderer that gives every text a solid mask 5 pixels per byte wide and half the size
// high, and remembers what it was asked for.
struct fake_renderer_t : raster::TextRenderer {
  struct call_t {
    std::string text;
    double size;
    bool bold;
  };
  std::vector<call_t> calls;
  TextMask render(const std::string& text, double size, bool bold) override {
    calls.push_back(call_t{text, size, bold});
    if (text.empty()) return TextMask{};
    return solid_mask(static_cast<int>(text.size()) * 5, static_cast<int>(size / 2));
  }
};

} // namespace

TEST(RasterBlend, OpaqueColourOverPremultipliedPixels) {
  struct blend_case_t {
    std::uint32_t before;
    std::uint32_t colour;
    std::uint8_t mask;
    double alpha;
    std::uint32_t after;
  };
  const std::vector<blend_case_t> cases = {
      {0x00000000, 0xFF0000, 255, 0.5, 0x80800000},   // half of clear
      {0x80800000, 0xFF0000, 255, 0.5, 0xC0C00000},   // twice half: 192, not 255
      {0xFF0000FF, 0x00FF00, 255, 0.25, 0xFF0040BF},  // a quarter of green over opaque blue
      {0xFF0000FF, 0xAB00FF00, 255, 0.25, 0xFF0040BF}, // the colour's top byte is ignored
      {0x40404040, 0x123456, 255, 2.0, 0xFF123456},   // coverage above 1 counts as 1
      {0x40404040, 0x123456, 0, 1.0, 0x40404040},     // no coverage leaves the pixel
      {0x40404040, 0x123456, 255, -1.0, 0x40404040},  // nor does a negative one
  };
  for (const auto& t : cases) {
    Canvas c = canvas(1, 1, t.before);
    raster::text(c, solid_mask(1, 1, t.mask), t.colour, 0, 0, t.alpha);
    EXPECT_EQ(px(c, 0, 0), t.after) << std::hex << t.before << " " << t.colour << " " << t.alpha;
  }
}

TEST(RasterText, PlacesAtRoundedCornerAndClips) {
  TextMask m;
  m.width = 2;
  m.height = 1;
  m.data = {255, 128};
  struct place_case_t {
    double x, y;
    std::vector<std::uint32_t> alphas; // of the 3 x 1 canvas
  };
  const std::vector<place_case_t> cases = {
      {0.5, 0.4, {0, 255, 128}},  // halves away from zero: 0.5 goes to 1
      {-0.5, 0.0, {128, 0, 0}},   // -0.5 goes to -1: the first column is cut off
      {2.0, 0.0, {0, 0, 255}},    // the second column falls off the right
      {0.0, -0.5, {0, 0, 0}},     // the only row lies above the canvas
      {std::nan(""), 0, {0, 0, 0}},
  };
  for (const auto& t : cases) {
    Canvas c = canvas(3, 1);
    raster::text(c, m, white, t.x, t.y, 1.0);
    for (int x = 0; x < 3; ++x) EXPECT_EQ(alpha(px(c, x, 0)), t.alphas[static_cast<std::size_t>(x)]) << t.x << "," << x;
  }
  // A mask whose bytes do not match its size is not read.
  Canvas c = canvas(3, 1);
  TextMask short_mask;
  short_mask.width = 3;
  short_mask.height = 3;
  short_mask.data = {255};
  raster::text(c, short_mask, white, 0, 0, 1.0);
  EXPECT_TRUE(all_clear(c));
}

TEST(RasterRoundRect, SquareCornersCapsulesAndCircles) {
  {
    Canvas c = canvas(6, 6);
    raster::fill_round_rect(c, RectD{0, 0, 4, 4}, white, 0, 1.0);
    EXPECT_EQ(px(c, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(px(c, 3, 3), 0xFFFFFFFFu);
    EXPECT_EQ(px(c, 4, 1), 0u);
    EXPECT_EQ(px(c, 1, 4), 0u);
  }
  {
    // A half-covered column at a half-pixel edge.
    Canvas c = canvas(6, 6);
    raster::fill_round_rect(c, RectD{0.5, 0, 4, 4}, white, 0, 1.0);
    EXPECT_EQ(alpha(px(c, 0, 1)), 128u);
    EXPECT_EQ(alpha(px(c, 4, 1)), 128u);
    EXPECT_EQ(alpha(px(c, 2, 1)), 255u);
  }
  {
    // The radius is cut to half the shorter side: a capsule, its ends round.
    Canvas c = canvas(8, 4);
    raster::fill_round_rect(c, RectD{0, 0, 8, 4}, white, 100, 1.0);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {7, 0}, {0, 3}, {7, 3}}) {
      EXPECT_EQ(alpha(px(c, x, y)), 97u) << x << "," << y;
    }
    EXPECT_EQ(alpha(px(c, 0, 1)), 234u);
    EXPECT_EQ(alpha(px(c, 3, 0)), 255u); // the straight middle is square
  }
  {
    // A square with a large radius is a circle: every quarter alike.
    Canvas c = canvas(4, 4);
    raster::fill_round_rect(c, RectD{0, 0, 4, 4}, white, 10, 1.0);
    EXPECT_EQ(alpha(px(c, 0, 0)), 97u);
    EXPECT_EQ(alpha(px(c, 1, 0)), 234u);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(px(c, x, y), px(c, 3 - x, y));
        EXPECT_EQ(px(c, x, y), px(c, y, x));
      }
    }
  }
  {
    // Far outside, huge or not a number: nothing painted, no fault.
    Canvas c = canvas(4, 4);
    raster::fill_round_rect(c, RectD{-100, -100, 10, 10}, white, 2, 1.0);
    raster::fill_round_rect(c, RectD{std::nan(""), 0, 4, 4}, white, 2, 1.0);
    raster::fill_round_rect(c, RectD{1e300, -1e300, 1e300, 1e300}, white, 2, 1.0);
    EXPECT_TRUE(all_clear(c));
  }
}

TEST(RasterRoundRect, RowsPaintedAsRunsMatchEveryPixelsOwnCoverage) {
  // Each pixel blended alone with its coverage from its own distance to the rounded box.
  const auto one_by_one = [](Canvas c, const RectD& r, std::uint32_t colour, double radius, double a) {
    const double hw = r.width / 2, hh = r.height / 2, k = std::min({radius, hw, hh});
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const double qx = std::abs(x + 0.5 - (r.x + hw)) - (hw - k), qy = std::abs(y + 0.5 - (r.y + hh)) - (hh - k);
        const double out = (qx > 0 && qy > 0) ? std::sqrt(qx * qx + qy * qy) : std::max(qx, 0.0) + std::max(qy, 0.0);
        const double d = out + std::min(std::max(qx, qy), 0.0) - k;
        raster::blend(c.pixels[static_cast<std::size_t>(y * c.width + x)], colour, std::clamp(0.5 - d, 0.0, 1.0) * a);
      }
    }
    return c;
  };
  struct fill_case_t {
    RectD rect;
    double radius, alpha;
  };
  const std::vector<fill_case_t> cases = {
      {{3.25, 2.5, 100.5, 70.75}, 12.3, 1.0},  // fractional edges, opaque
      {{3.25, 2.5, 100.5, 70.75}, 12.3, 0.6},  // translucent over the stripes
      {{10, 10, 90, 8}, 100, 0.9},             // a capsule: corner rows only
      {{0.5, 0.5, 60, 60}, 0, 0.75},           // square corners on half pixels
      {{5, 5, 100, 70}, 0.3, 0.5},             // a radius under half a pixel
      {{-20, -15, 80, 60}, 9, 1.0},            // cut by the canvas's top and left
      {{40.7, 30.2, 0.6, 30}, 2, 1.0},         // thinner than a pixel
      {{60.5, 40, 80, 70}, 30, 0.8},           // cut by the right and bottom
  };
  for (const auto& t : cases) {
    Canvas got = striped(112, 84);
    const Canvas want = one_by_one(got, t.rect, 0x3366CC, t.radius, t.alpha);
    raster::fill_round_rect(got, t.rect, 0x3366CC, t.radius, t.alpha);
    std::size_t off = 0;
    for (std::size_t i = 0; i < got.pixels.size(); ++i) off += got.pixels[i] != want.pixels[i];
    EXPECT_EQ(off, 0u) << t.rect.x << "," << t.rect.y << " " << t.rect.width << "x" << t.rect.height << " r" << t.radius
                       << " a" << t.alpha;
  }
}

TEST(RasterGlyph, QuarterTurnsPointTheIconClockwise) {
  // An icon whose right half is covered: painted on 2 x 2 pixels it fills one side.
  std::vector<std::uint8_t> icon(60 * 60, 0);
  for (int row = 0; row < 60; ++row) {
    for (int col = 30; col < 60; ++col) icon[static_cast<std::size_t>(row * 60 + col)] = 255;
  }
  struct turn_case_t {
    std::int32_t turns;
    std::vector<std::uint32_t> alphas; // top left, top right, bottom left, bottom right
  };
  const std::vector<turn_case_t> cases = {
      {0, {0, 255, 0, 255}},  {1, {0, 0, 255, 255}}, {2, {255, 0, 255, 0}}, {3, {255, 255, 0, 0}},
      {4, {0, 255, 0, 255}},  {5, {0, 0, 255, 255}}, {-1, {0, 255, 0, 255}}, {-6, {0, 255, 0, 255}},
  };
  for (const auto& t : cases) {
    Canvas c = canvas(2, 2);
    raster::glyph(c, icon.data(), RectD{0, 0, 2, 2}, white, t.turns, 1.0);
    const std::vector<std::uint32_t> got = {alpha(px(c, 0, 0)), alpha(px(c, 1, 0)), alpha(px(c, 0, 1)),
                                            alpha(px(c, 1, 1))};
    EXPECT_EQ(got, t.alphas) << "turns " << t.turns;
  }
  // The square clips to the canvas; pixels beyond it are left alone.
  Canvas c = canvas(2, 2);
  raster::glyph(c, icon.data(), RectD{-1, -1, 2, 2}, white, 0, 1.0);
  EXPECT_EQ(alpha(px(c, 0, 0)), 255u);
  EXPECT_EQ(px(c, 1, 0), 0u);
  EXPECT_EQ(px(c, 0, 1), 0u);
}

TEST(RasterChevron, PointsRightFromTwoArms) {
  const auto& icon = glyphs::CHEVRON;
  const auto at = [&](int col, int row) { return icon[static_cast<std::size_t>(row * 60 + col)]; };
  EXPECT_EQ(at(39, 30), 255); // the tip
  EXPECT_EQ(at(22, 12), 255); // the arms' ends
  EXPECT_EQ(at(22, 47), 255);
  EXPECT_EQ(at(22, 30), 0); // open on the left
  EXPECT_EQ(at(45, 30), 0); // nothing beyond the tip
  EXPECT_EQ(at(5, 5), 0);
}

TEST(RasterComposite, CoreOverTheDarkEdge) {
  raster::Group g;
  g.x0 = -1, g.y0 = 0, g.x1 = 2, g.y1 = 1; // its first column lies off the canvas
  g.core = {1.0f, 0.5f, 0.0f};
  g.edge = {1.0f, 1.0f, 0.0f};
  Canvas c = canvas(2, 1);
  raster::composite(c, g, white, 1.0);
  EXPECT_EQ(px(c, 0, 0), 0xA3818182u); // half core over the edge band
  EXPECT_EQ(px(c, 1, 0), 0u);          // neither core nor edge
  Canvas faded = canvas(2, 1);
  raster::composite(faded, g, white, 0.0);
  EXPECT_TRUE(all_clear(faded));
  // Buffers shorter than the box are not read.
  g.core.resize(1);
  Canvas bad = canvas(2, 1);
  raster::composite(bad, g, white, 1.0);
  EXPECT_TRUE(all_clear(bad));
}

TEST(RasterPaint, ClearsTheCanvasForAnEmptyScene) {
  Canvas c = canvas(5, 4, 0xDEADBEEF);
  raster::paint(c, client::Scene{}, nullptr, 1, 1);
  EXPECT_TRUE(all_clear(c));
}

TEST(RasterPaint, OnePointInkIsARoundDotWithItsEdge) {
  client::Scene s;
  s.inks.push_back(dot(10, 10, 4, 0x3366CC));
  Canvas c = canvas(20, 20);
  raster::paint(c, s, nullptr, 1, 1);
  EXPECT_EQ(px(c, 9, 9), 0xFF3366CCu);   // core
  EXPECT_EQ(px(c, 12, 9), edge_only);    // 2.55 from the centre: edge band only
  EXPECT_EQ(px(c, 14, 10), 0u);          // beyond the edge
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      EXPECT_EQ(px(c, x, y), px(c, 19 - x, y)) << x << "," << y;
      EXPECT_EQ(px(c, x, y), px(c, x, 19 - y)) << x << "," << y;
    }
  }
  // A ring of radius 0 is the same dot, its diameter the ring's width.
  client::Scene r;
  r.rings.push_back(client::Ring{10, 10, 1, 0x3366CC, 0, 4});
  Canvas rc = canvas(20, 20);
  raster::paint(rc, r, nullptr, 1, 1);
  EXPECT_EQ(rc.pixels, c.pixels);
}

TEST(RasterPaint, InksKeepOneOpacityAndStackInOrder) {
  {
    // A stroke that doubles back is as opaque in the overlap as elsewhere.
    client::Scene s;
    client::Ink ink;
    ink.parts = {{client::PointF{5, 10.3}, client::PointF{25, 10.3}, client::PointF{15, 10.3}}};
    ink.width = 4;
    ink.colour = white;
    ink.alpha = 0.5;
    s.inks.push_back(ink);
    Canvas c = canvas(30, 20);
    raster::paint(c, s, nullptr, 1, 1);
    EXPECT_EQ(px(c, 20, 10), 0x80808080u);
    EXPECT_EQ(px(c, 8, 10), 0x80808080u);
    // At the rim, where the core covers part of a pixel, coverage does not add up either.
    EXPECT_EQ(px(c, 20, 12), px(c, 8, 12));
    EXPECT_GT(alpha(px(c, 8, 12)), 0u);
    EXPECT_LT(alpha(px(c, 8, 12)), 128u);
  }
  {
    // A later ink lies over an earlier one.
    client::Scene s;
    s.inks.push_back(dot(10, 10, 6, 0xFF0000));
    s.inks.push_back(dot(10, 10, 6, 0x0000FF, 0.5));
    Canvas c = canvas(20, 20);
    raster::paint(c, s, nullptr, 1, 1);
    EXPECT_EQ(px(c, 9, 9), 0xFF800080u);
  }
}

TEST(RasterPaint, ClipsMarksAtAndBeyondTheCanvas) {
  client::Scene off;
  off.inks.push_back(dot(-100, -100, 4, white));
  off.rings.push_back(client::Ring{500, 10, 1, white, 20, 3});
  off.pointers.push_back(client::Pointer{-50, 5, 1, white, 1, true});
  Canvas c = canvas(20, 20);
  raster::paint(c, off, nullptr, 1, 1);
  EXPECT_TRUE(all_clear(c));

  client::Scene partly;
  partly.inks.push_back(dot(0, 0, 4, white));
  partly.rings.push_back(client::Ring{19, 19, 1, white, 5, 2});
  partly.pointers.push_back(client::Pointer{18, 18, 1, white, 1, true});
  client::Ink odd;
  odd.parts = {{client::PointF{std::nan(""), 3}, client::PointF{1e300, -1e300}}, {}};
  odd.width = std::numeric_limits<double>::infinity();
  odd.colour = white;
  partly.inks.push_back(odd);
  raster::paint(c, partly, nullptr, 1, 1);
  EXPECT_EQ(px(c, 0, 0) >> 24, 255u);
}

TEST(RasterPaint, ScaleAndUiScaleFallBackToOne) {
  client::Scene s;
  s.inks.push_back(dot(6, 6, 3, 0x22AA44));
  s.pointers.push_back(client::Pointer{4, 3, 1, 0xCC4422, 1, true});
  s.tags.push_back(client::Tag{"ann", "", 8, 8, 1, 0x8888FF, 1});
  Canvas reference = canvas(40, 40);
  raster::paint(reference, s, nullptr, 1, 1);
  const double nan = std::nan("");
  for (const auto& [scale, ui] : std::vector<std::pair<double, double>>{{0, 1}, {-2, 1}, {nan, 1}, {1, 0}, {1, -1}, {1, nan}, {nan, nan}}) {
    Canvas c = canvas(40, 40);
    raster::paint(c, s, nullptr, scale, ui);
    EXPECT_EQ(c.pixels, reference.pixels) << scale << " " << ui;
  }
}

TEST(RasterPaint, ScaleMovesMarksWhileUiScaleSizesDecorations) {
  // At scale 2 the scene's positions and widths double; its edges, arrows and pills are
  // those of ui scale 2 at scale 1 with the scene doubled by hand.
  client::Scene half;
  half.inks.push_back(dot(5, 5, 2, 0x22AA44));
  half.rings.push_back(client::Ring{12, 6, 1, 0x4488CC, 3, 1});
  half.pointers.push_back(client::Pointer{4, 12, 1, 0xCC4422, 1, true});
  half.tags.push_back(client::Tag{"ann", "", 14, 14, 1, 0x8888FF, 1});
  client::Scene doubled;
  doubled.inks.push_back(dot(10, 10, 4, 0x22AA44));
  doubled.rings.push_back(client::Ring{24, 12, 1, 0x4488CC, 6, 2});
  doubled.pointers.push_back(client::Pointer{8, 24, 1, 0xCC4422, 1, true});
  doubled.tags.push_back(client::Tag{"ann", "", 28, 28, 1, 0x8888FF, 1});
  Canvas a = canvas(80, 80), b = canvas(80, 80);
  raster::paint(a, half, nullptr, 2, 1);
  raster::paint(b, doubled, nullptr, 1, 2);
  EXPECT_EQ(a.pixels, b.pixels);
}

TEST(RasterPaint, PointerArrowTipAndHiddenPointers) {
  client::Scene s;
  s.pointers.push_back(client::Pointer{10, 10, 1, 0xCC4422, 1, true});
  Canvas c = canvas(30, 30);
  raster::paint(c, s, nullptr, 1, 1);
  EXPECT_EQ(px(c, 10, 12), 0xFFCC4422u); // inside the arrow near its tip
  EXPECT_EQ(px(c, 9, 12), edge_only);    // just left of its straight side
  EXPECT_EQ(px(c, 10, 7), 0u);           // above the tip, beyond the edge
  EXPECT_EQ(px(c, 26, 12), 0u);          // right of its widest point

  // The host's cursor paints no arrow; its tag is a record of its own and still paints.
  client::Scene host;
  host.pointers.push_back(client::Pointer{10, 10, 1, 0xCC4422, 1, false});
  Canvas h = canvas(30, 30);
  raster::paint(h, host, nullptr, 1, 1);
  EXPECT_TRUE(all_clear(h));
  host.tags.push_back(client::Tag{"host pc", "host", 12, 12, 1, 0x8888FF, 1});
  raster::paint(h, host, nullptr, 1, 1);
  EXPECT_EQ(px(h, 15, 20), 0xFF8888FFu);
  EXPECT_EQ(px(h, 10, 12), 0u);
}

TEST(RasterPaint, TagPillsGrowWithTheirTexts) {
  struct tag_case_t {
    std::string name, detail;
    bool with_renderer;
    int pill_width; // 12 + name width (+ 4 + detail width)
  };
  const std::vector<tag_case_t> cases = {
      {"ab", "", false, 12},
      {"ab", "host", false, 12},
      {"ab", "", true, 22},
      {"ab", "host", true, 46},
  };
  for (const auto& t : cases) {
    client::Scene s;
    s.tags.push_back(client::Tag{t.name, t.detail, 10, 10, 1, white, 3});
    fake_renderer_t fake;
    Canvas c = canvas(80, 40);
    raster::paint(c, s, t.with_renderer ? &fake : nullptr, 1, 1);
    // Along the pill's middle row, painted columns run from its left to its right.
    int first = -1, last = -1;
    for (int x = 0; x < 80; ++x) {
      if (px(c, x, 19) != 0) {
        if (first < 0) first = x;
        last = x;
      }
    }
    EXPECT_EQ(first, 10) << t.name << "/" << t.detail;
    EXPECT_EQ(last + 1, 10 + t.pill_width) << t.name << "/" << t.detail;
    EXPECT_EQ(px(c, 15, 9), 0u);
    EXPECT_EQ(px(c, 15, 28), 0u); // 18 high
    EXPECT_NE(px(c, 15, 27), 0u);
    if (!t.with_renderer) continue;
    ASSERT_FALSE(fake.calls.empty());
    EXPECT_EQ(fake.calls[0].text, t.name);
    EXPECT_EQ(fake.calls[0].size, 11.0);
    EXPECT_TRUE(fake.calls[0].bold);
    // The name in label ink, vertically centred: a 10 x 5 mask at (16, 16.5), rounded.
    EXPECT_EQ(px(c, 16, 17), label_ink);
    EXPECT_EQ(px(c, 25, 21), label_ink);
    EXPECT_EQ(px(c, 16, 16), 0xFFFFFFFFu);
    EXPECT_EQ(px(c, 26, 17), 0xFFFFFFFFu);
    if (t.detail.empty()) {
      EXPECT_EQ(fake.calls.size(), 1u);
    } else {
      ASSERT_EQ(fake.calls.size(), 2u);
      EXPECT_EQ(fake.calls[1].text, t.detail);
      EXPECT_EQ(fake.calls[1].size, 9.0);
      EXPECT_FALSE(fake.calls[1].bold);
      // The detail at 0.7 of the tag's alpha: a 20 x 4 mask at (30, 17).
      EXPECT_EQ(px(c, 30, 17), 0xFF55555Bu);
      EXPECT_EQ(px(c, 30, 16), 0xFFFFFFFFu);
    }
  }
}

namespace {

// Which way the chevron in the square points: its centre row's ink lies towards the tip
// for left and right, its centre column's for up and down.
char chevron_direction(const Canvas& c, int x0, int y0, int size) {
  double row_sum = 0, row_weight = 0, col_sum = 0, col_weight = 0;
  const int mid = size / 2;
  for (int i = 0; i < size; ++i) {
    const double row_ink = 255.0 - ((px(c, x0 + i, y0 + mid) >> 16) & 0xFF);
    const double col_ink = 255.0 - ((px(c, x0 + mid, y0 + i) >> 16) & 0xFF);
    row_sum += row_ink * (i + 0.5 - size / 2.0), row_weight += row_ink;
    col_sum += col_ink * (i + 0.5 - size / 2.0), col_weight += col_ink;
  }
  const double dx = row_weight > 0 ? row_sum / row_weight : 0, dy = col_weight > 0 ? col_sum / col_weight : 0;
  if (std::abs(dx) > std::abs(dy)) return dx > 0 ? 'R' : 'L';
  return dy > 0 ? 'D' : 'U';
}

} // namespace

TEST(RasterPaint, EdgeMarkersSitOnTheirEdgeAndPointAtIt) {
  struct marker_case_t {
    std::uint32_t side;
    double x, y;
    int left, top; // of the pill
    char points;
  };
  // k = 2: the pill without a name is 52 x 44, the chevron square 24 at (left + 20, top + 10).
  const std::vector<marker_case_t> cases = {
      {0, 0, 60, 0, 38, 'L'},    {1, 100, 0, 74, 0, 'U'},   {2, 200, 60, 148, 38, 'R'},
      {3, 100, 120, 74, 76, 'D'}, {9, 100, 60, 74, 38, 'U'},
  };
  for (const auto& t : cases) {
    client::Scene s;
    s.edge_markers.push_back(client::EdgeMarker{"", t.x, t.y, 1, white, t.side, 2});
    fake_renderer_t fake;
    Canvas c = canvas(200, 120);
    raster::paint(c, s, &fake, 1, 2);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].size, 24.0);
    EXPECT_TRUE(fake.calls[0].bold);
    int first = -1, last = -1, top = -1, bottom = -1;
    for (int x = 0; x < 200; ++x) {
      if (px(c, x, t.top + 22) != 0) {
        if (first < 0) first = x;
        last = x;
      }
    }
    for (int y = 0; y < 120; ++y) {
      if (px(c, t.left + 26, y) != 0) {
        if (top < 0) top = y;
        bottom = y;
      }
    }
    EXPECT_EQ(first, t.left) << "side " << t.side;
    EXPECT_EQ(last + 1, t.left + 52) << "side " << t.side;
    EXPECT_EQ(top, t.top) << "side " << t.side;
    EXPECT_EQ(bottom + 1, t.top + 44) << "side " << t.side;
    EXPECT_EQ(chevron_direction(c, t.left + 20, t.top + 10, 24), t.points) << "side " << t.side;
  }
  // Without a renderer the name is left out; the pill and its chevron remain.
  client::Scene s;
  s.edge_markers.push_back(client::EdgeMarker{"ann", 0, 60, 1, white, 0, 2});
  Canvas c = canvas(200, 120);
  raster::paint(c, s, nullptr, 1, 2);
  EXPECT_NE(px(c, 51, 60), 0u);
  EXPECT_EQ(px(c, 53, 60), 0u);
  EXPECT_EQ(chevron_direction(c, 20, 48, 24), 'L');
}
