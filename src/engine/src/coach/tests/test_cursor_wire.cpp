#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "coach/cursor_wire.h"
#include "coach/tests/python_reference.h"

// Inside the codec's namespace, so these helpers stay apart from the coach tests' in one unit.
namespace cursor_channel {
namespace {

using bytes_t = std::vector<std::uint8_t>;
using json = nlohmann::json;

std::string hex(const bytes_t& b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const auto v : b) {
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

std::string hex32(std::uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

std::vector<std::string> reference(const json& records) {
  return coach_test::python_reference("cursor_wire_reference.py", records);
}

// A w x h image whose pixel (c, r) is given by fill.
template <class F> image_t image(std::int32_t w, std::int32_t h, F fill, double scale = 2.0) {
  image_t im;
  im.width = w;
  im.height = h;
  im.scale = scale;
  im.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  for (std::int32_t r = 0; r < h; ++r) {
    for (std::int32_t c = 0; c < w; ++c) {
      const std::array<std::uint8_t, 4> px = fill(c, r);
      std::copy(px.begin(), px.end(), im.pixels.begin() + (r * w + c) * 4);
    }
  }
  return im;
}

std::array<std::uint8_t, 4> pattern(std::int32_t c, std::int32_t r) {
  return {static_cast<std::uint8_t>(c * 7 + r), static_cast<std::uint8_t>(r * 5),
          static_cast<std::uint8_t>(c ^ r), static_cast<std::uint8_t>((c + r) % 3 == 0 ? 0 : 200)};
}

TEST(CursorWire, ShapeIdsMatchAnIndependentHash) {
  struct case_t {
    std::uint16_t w, h, hx, hy;
    bytes_t pixels;
  };
  bytes_t big(128 * 128 * 4);
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }
  const std::vector<case_t> cases = {
      {1, 1, 0, 0, {0, 0, 0, 0}},
      {1, 1, 0, 0, {255, 0, 0, 255}},
      {2, 1, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8}},
      {0x1234, 0xABCD, 0x0102, 0xFFFF, {}}, // geometry bytes go low byte first
      {128, 128, 127, 3, big},
  };
  json records = json::array();
  for (const auto& c : cases) {
    records.push_back({{"type", "id"}, {"width", c.w}, {"height", c.h}, {"hot_x", c.hx},
                       {"hot_y", c.hy}, {"pixels", hex(c.pixels)}});
  }
  const auto lines = reference(records);
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(hex32(shape_id(cases[i].w, cases[i].h, cases[i].hx, cases[i].hy, cases[i].pixels)),
              lines[i])
        << i;
  }
}

TEST(CursorWire, AHashOfZeroBecomesOne) {
  // These 2 x 1 pixels were searched out so that the raw FNV-1a hash ends at exactly 0.
  const bytes_t px = {0x03, 0x54, 0x74, 0x00, 0x00, 0x00, 0x00, 0x27};
  std::uint32_t raw = 0x811C9DC5u;
  for (const std::uint8_t b : bytes_t{2, 0, 1, 0, 0, 0, 0, 0}) {
    raw = (raw ^ b) * 0x01000193u;
  }
  for (const auto b : px) {
    raw = (raw ^ b) * 0x01000193u;
  }
  ASSERT_EQ(raw, 0u);
  EXPECT_EQ(shape_id(2, 1, 0, 0, px), 1u);
  const auto shape = make_shape(image(2, 1, [&](std::int32_t c, std::int32_t) {
    return std::array<std::uint8_t, 4>{px[c * 4], px[c * 4 + 1], px[c * 4 + 2], px[c * 4 + 3]};
  }));
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape->id, 1u);
}

TEST(CursorWire, SmallImagesKeepTheirPixelsAndClampTheHotspot) {
  struct case_t {
    std::int32_t hx, hy;
    std::uint16_t want_x, want_y;
  };
  const std::vector<case_t> cases = {
      {10, 20, 10, 20}, {63, 63, 63, 63}, {64, 70, 63, 63}, {-5, -1, 0, 0}, {1000, 0, 63, 0}};
  for (const auto& c : cases) {
    auto im = image(64, 64, pattern, 2.0);
    im.hot_x = c.hx;
    im.hot_y = c.hy;
    const auto shape = make_shape(im);
    ASSERT_TRUE(shape) << c.hx;
    EXPECT_EQ(shape->width, 64);
    EXPECT_EQ(shape->height, 64);
    EXPECT_EQ(shape->pixels, im.pixels);
    EXPECT_EQ(shape->scale, 2.0);
    EXPECT_EQ(shape->hot_x, c.want_x) << c.hx;
    EXPECT_EQ(shape->hot_y, c.want_y) << c.hy;
    EXPECT_EQ(shape->id, shape_id(64, 64, shape->hot_x, shape->hot_y, shape->pixels));
  }
}

// The box filter written out naively, for comparison.
bytes_t boxed(const image_t& im, std::int32_t f, std::int32_t w, std::int32_t h) {
  bytes_t out;
  for (std::int32_t i = 0; i < h; ++i) {
    for (std::int32_t j = 0; j < w; ++j) {
      std::uint64_t a = 0, n = 0, rgb[3] = {0, 0, 0};
      for (std::int32_t r = f * i; r < std::min(f * (i + 1), im.height); ++r) {
        for (std::int32_t c = f * j; c < std::min(f * (j + 1), im.width); ++c) {
          const auto* p = &im.pixels[static_cast<std::size_t>((r * im.width + c) * 4)];
          for (int k = 0; k < 3; ++k) {
            rgb[k] += std::uint64_t{p[k]} * p[3];
          }
          a += p[3];
          ++n;
        }
      }
      for (int k = 0; k < 3; ++k) {
        out.push_back(a == 0 ? 0 : static_cast<std::uint8_t>(rgb[k] / a));
      }
      out.push_back(a == 0 ? 0 : static_cast<std::uint8_t>(a / n));
    }
  }
  return out;
}

TEST(CursorWire, LargeImagesAreReducedByAlphaWeightedBoxes) {
  struct case_t {
    std::int32_t w, h, hx, hy;
    std::int32_t f;
    std::uint16_t want_w, want_h, want_hx, want_hy;
  };
  const std::vector<case_t> cases = {
      {300, 40, 299, 39, 3, 100, 14, 99, 13},
      {129, 129, 128, 5, 2, 65, 65, 64, 2},
      {128, 129, 0, 0, 2, 64, 65, 0, 0},
      {256, 256, 255, 255, 2, 128, 128, 127, 127},
      {1000, 3, 7, 2, 8, 125, 1, 0, 0},
  };
  for (const auto& c : cases) {
    auto im = image(c.w, c.h, pattern, 3.0);
    im.hot_x = c.hx;
    im.hot_y = c.hy;
    const auto shape = make_shape(im);
    ASSERT_TRUE(shape) << c.w << "x" << c.h;
    EXPECT_EQ(shape->width, c.want_w) << c.w;
    EXPECT_EQ(shape->height, c.want_h) << c.h;
    EXPECT_EQ(shape->hot_x, c.want_hx) << c.w;
    EXPECT_EQ(shape->hot_y, c.want_hy) << c.h;
    EXPECT_DOUBLE_EQ(shape->scale, 3.0 / c.f);
    EXPECT_EQ(shape->pixels, boxed(im, c.f, c.want_w, c.want_h)) << c.w << "x" << c.h;
    EXPECT_EQ(shape->id, shape_id(shape->width, shape->height, shape->hot_x, shape->hot_y,
                                  shape->pixels));
  }
}

TEST(CursorWire, BoxesAverageCoverageAndIgnoreTransparentColour) {
  // 256 x 2 reduces by 2: box 0 has one opaque red pixel among three transparent ones (whose
  // colour must not leak in), box 1 is fully transparent, box 2 is two halves of grey.
  auto im = image(256, 2, [](std::int32_t c, std::int32_t r) -> std::array<std::uint8_t, 4> {
    if (c == 0 && r == 0) {
      return {255, 0, 0, 255};
    }
    if (c < 2) {
      return {0, 255, 255, 0};
    }
    if (c < 4) {
      return {9, 9, 9, 0};
    }
    if (c < 6) {
      return {r == 0 ? std::uint8_t{100} : std::uint8_t{200}, 0, 0, r == 0 ? std::uint8_t{255}
                                                                            : std::uint8_t{85}};
    }
    return {0, 0, 0, 0};
  });
  const auto shape = make_shape(im);
  ASSERT_TRUE(shape);
  ASSERT_EQ(shape->width, 128);
  ASSERT_EQ(shape->height, 1);
  const bytes_t first(shape->pixels.begin(), shape->pixels.begin() + 12);
  // (100*255*2 + 200*85*2) / 680 = 125, alpha 680 / 4 = 170.
  EXPECT_EQ(first, (bytes_t{255, 0, 0, 63, 0, 0, 0, 0, 125, 0, 0, 170}));
}

TEST(CursorWire, UnusableImagesYieldNoShape) {
  const auto good = image(4, 4, pattern);
  ASSERT_TRUE(make_shape(good));
  auto short_by_one = good;
  short_by_one.pixels.pop_back();
  auto long_by_one = good;
  long_by_one.pixels.push_back(0);
  auto no_scale = good;
  no_scale.scale = 0.0;
  auto negative_scale = good;
  negative_scale.scale = -1.0;
  auto nan_scale = good;
  nan_scale.scale = std::nan("");
  auto no_width = good;
  no_width.width = 0;
  no_width.pixels.clear();
  auto negative = good;
  negative.width = -4;
  negative.height = -4;
  for (const auto* im :
       {&short_by_one, &long_by_one, &no_scale, &negative_scale, &nan_scale, &no_width, &negative}) {
    EXPECT_FALSE(make_shape(*im));
  }
}

TEST(CursorWire, ShapesAreCutIntoPiecesOf480Bytes) {
  struct case_t {
    std::size_t bytes;
    std::vector<std::size_t> sizes;
  };
  const std::vector<case_t> cases = {
      {0, {20}}, {4, {24}}, {480, {500}}, {481, {500, 21}}, {960, {500, 500}}};
  for (const auto& c : cases) {
    shape_t s;
    s.id = 0xA1B2C3D4;
    s.width = 0x0102;
    s.height = 0x0304;
    s.hot_x = 0x0506;
    s.hot_y = 0x0708;
    for (std::size_t i = 0; i < c.bytes; ++i) {
      s.pixels.push_back(static_cast<std::uint8_t>(i * 13));
    }
    const auto pieces = encode_shape(s);
    ASSERT_EQ(pieces.size(), c.sizes.size()) << c.bytes;
    bytes_t joined;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      const auto& p = pieces[k];
      ASSERT_EQ(p.size(), c.sizes[k]) << c.bytes << " piece " << k;
      const bytes_t head(p.begin(), p.begin() + 20);
      EXPECT_EQ(head, (bytes_t{1, 0, static_cast<std::uint8_t>(k), 0,
                               static_cast<std::uint8_t>(pieces.size()), 0, 0, 0, 0xD4, 0xC3, 0xB2,
                               0xA1, 2, 1, 4, 3, 6, 5, 8, 7}));
      joined.insert(joined.end(), p.begin() + 20, p.end());
    }
    EXPECT_EQ(joined, s.pixels) << c.bytes;
  }
  shape_t full;
  full.pixels.resize(65536);
  EXPECT_EQ(encode_shape(full).size(), 137u);
  EXPECT_EQ(encode_shape(full).back().size(), 20u + 65536 - 136 * 480);
}

TEST(CursorWire, StatesMatchAnIndependentPacking) {
  const std::vector<state_t> cases = {
      {},
      {5, 65535, 0xDEADBEEF, 0.25f, 0.75f, 1.5f, 2.0f, 42, 0xFFFFFFFF},
      {2, 1, 0, -0.5f, 1.25f, 0.125f, 3.0f, 0, 7},
      {4, 0x1234, 1, 1.0f, 0.0f, 1e-6f, 1e6f, 0x01020304, 0x05060708},
  };
  json records = json::array();
  for (const auto& s : cases) {
    records.push_back({{"type", "state"}, {"kind", s.kind}, {"seq", s.seq},
                       {"shape_id", s.shape_id}, {"x", s.x}, {"y", s.y},
                       {"shape_scale", s.shape_scale}, {"frame_scale", s.frame_scale},
                       {"input_seq", s.input_seq}, {"time_ms", s.time_ms}});
  }
  const auto lines = reference(records);
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto bytes = encode_state(cases[i]);
    EXPECT_EQ(bytes.size(), 32u);
    EXPECT_EQ(hex(bytes), lines[i]) << i;
  }
}

TEST(CursorWire, ModeAndShapeRequestParse) {
  struct mode_case_t {
    bytes_t bytes;
    std::optional<bool> want;
  };
  const std::vector<mode_case_t> modes = {
      {{1, 1, 0, 0}, true},    {{1, 0, 0, 0}, false},       {{7, 1, 9, 9, 9}, true},
      {{1, 2, 0, 0}, {}},      {{0, 1, 0, 0}, {}},          {{1, 1, 0}, {}},
      {{}, {}},                {{1, 0xFF, 0, 0}, {}},
  };
  for (const auto& c : modes) {
    EXPECT_EQ(parse_mode(c.bytes), c.want) << hex(c.bytes);
  }
  struct request_case_t {
    bytes_t bytes;
    std::optional<std::uint32_t> want;
  };
  const std::vector<request_case_t> requests = {
      {{1, 0, 0, 0, 0x2A, 0, 0, 0}, 42},
      {{2, 9, 9, 9, 0x04, 0x03, 0x02, 0x01, 0xEE}, 0x01020304},
      {{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
      {{1, 0, 0, 0, 0, 0, 0, 0}, {}},
      {{0, 0, 0, 0, 0x2A, 0, 0, 0}, {}},
      {{1, 0, 0, 0, 0x2A, 0, 0}, {}},
      {{}, {}},
  };
  for (const auto& c : requests) {
    EXPECT_EQ(parse_shape_request(c.bytes), c.want) << hex(c.bytes);
  }
}

input::touch_port_t port_with_bars() {
  // A desktop area at (100, 50), 2 pixels per point, shown at full size in a 1920 x 1200 frame
  // with 160-pixel bars left and right.
  input::touch_port_t p;
  p.origin_x = 100;
  p.origin_y = 50;
  p.client_width = 1920;
  p.client_height = 1200;
  p.letterbox_x = 160.0f;
  p.letterbox_y = 0.0f;
  p.client_to_capture = 1.0f;
  p.pixels_per_point = 2.0f;
  return p;
}

TEST(CursorFrame, PositionsMapIntoTheFrameWithItsBars) {
  const auto port = port_with_bars();
  // Frame x = (x - 100) * 2 + 160, y = (y - 50) * 2; the picture spans 160 <= fx < 1760.
  struct case_t {
    double x, y;
    double fx, fy;
    bool inside;
  };
  const std::vector<case_t> cases = {
      {100, 50, 160, 0, true},          // the picture's top-left pixel, at the left edge
      {900, 50, 1760, 0, false},        // exactly at the right edge
      {899.75, 649.75, 1759.5, 1199.5, true},
      {99.5, 50, 159, 0, false},        // in the left bar
      {500, 650, 960, 1200, false},     // exactly at the bottom edge
      {500, 49.5, 960, -1, false},      // above the frame
      {-1000, -1000, -2040, -2100, false},
  };
  for (const auto& c : cases) {
    const auto p = to_frame(port, c.x, c.y);
    EXPECT_FLOAT_EQ(p.x, static_cast<float>(c.fx / 1920.0)) << c.x;
    EXPECT_FLOAT_EQ(p.y, static_cast<float>(c.fy / 1200.0)) << c.y;
    EXPECT_EQ(p.inside, c.inside) << c.x << "," << c.y;
    EXPECT_FLOAT_EQ(p.scale, 2.0f);
  }
  // Bars top and bottom, and a frame scale that is not 1.
  auto tall = port;
  tall.letterbox_x = 0.0f;
  tall.letterbox_y = 100.0f;
  tall.client_to_capture = 4.0f;
  const auto top = to_frame(tall, 100, 50);
  EXPECT_TRUE(top.inside);
  EXPECT_FLOAT_EQ(top.y, 100.0f / 1200.0f);
  EXPECT_FLOAT_EQ(top.scale, 0.5f);
  EXPECT_FALSE(to_frame(tall, 100, 49.9).inside);
  EXPECT_FALSE(to_frame(tall, 100, 50 + 2000).inside); // fy = 1100 = frame height - bar
  EXPECT_TRUE(to_frame(tall, 100, 50 + 1999).inside);
}

TEST(CursorFrame, UnusablePortsGiveAPointOutsideAtScaleOne) {
  const auto good = port_with_bars();
  std::vector<input::touch_port_t> ports(6, good);
  ports[0].client_width = 0;
  ports[1].client_height = -1;
  ports[2].client_to_capture = 0.0f;
  ports[3].pixels_per_point = -2.0f;
  ports[4].pixels_per_point = std::nanf("");
  ports[5].client_to_capture = std::nanf("");
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const auto p = to_frame(ports[i], 500, 500);
    EXPECT_EQ(p.x, 0.0f) << i;
    EXPECT_EQ(p.y, 0.0f) << i;
    EXPECT_FALSE(p.inside) << i;
    EXPECT_EQ(p.scale, 1.0f) << i;
  }
}

} // namespace
} // namespace cursor_channel
