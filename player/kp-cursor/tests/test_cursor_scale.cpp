// Sizing and resampling host cursor shapes.

#include <gtest/gtest.h>

#include "cursor_messages.h"
#include "kp_cursor/scale.h"

namespace {

using namespace kp_cursor_tests;
using kestrove_player::cursor::resample;
using kestrove_player::cursor::scaled_shape;
using kestrove_player::cursor::Shape;

Shape shape(std::uint16_t w, std::uint16_t h, std::uint16_t hx, std::uint16_t hy) {
  return Shape{1, w, h, hx, hy, solid(w, h, 10, 20, 30, 255)};
}

TEST(CursorScale, SizesAndHotspots) {
  struct Case {
    std::uint16_t w, h, hx, hy;
    double cursor, video, backing;
    std::uint32_t ow, oh, ohx, ohy;
  };
  const Case cases[] = {
      {64, 64, 10, 20, 0, 1, 1, 64, 64, 10, 20},        // cursor scale 0 counts as none
      {64, 64, 10, 20, 0, 1, 2, 128, 128, 20, 40},      // high density
      {100, 50, 99, 49, 3, 1, 1, 256, 128, 253, 125},   // 300 × 150 held at 256
      {32, 32, 31, 0, 1, 0.5, 1, 16, 16, 15, 0},        // hotspot 15.5 rounds to 16, held at 15
      {3, 3, 1, 1, 1, 0.01, 1, 1, 1, 0, 0},             // never below 1
      {128, 2, 0, 1, 4, 1, 1, 256, 4, 0, 2},            // the longer side limits
      {10, 10, 5, 5, -2, 1.25, 1, 13, 13, 7, 7},        // 12.5 rounds away from zero; negative scale ignored
  };
  for (const auto& c : cases) {
    const auto s = scaled_shape(shape(c.w, c.h, c.hx, c.hy), c.cursor, c.video, c.backing);
    EXPECT_EQ(s.width, c.ow) << c.w << "x" << c.h << " video " << c.video;
    EXPECT_EQ(s.height, c.oh) << c.w << "x" << c.h;
    EXPECT_EQ(s.hotspot_x, c.ohx) << c.w << "x" << c.h;
    EXPECT_EQ(s.hotspot_y, c.ohy) << c.w << "x" << c.h;
    EXPECT_EQ(s.pixels.size(), std::size_t{s.width} * s.height * 4);
  }
}

TEST(CursorScale, ResamplingAveragesByAreaWithAlphaWeightedColours) {
  // 2 × 1: opaque red and transparent green → 1 × 1: red colour, half alpha (127.5 → 128).
  const std::vector<std::uint8_t> two = {255, 0, 0, 255, 0, 255, 0, 0};
  EXPECT_EQ(resample(two, 2, 1, 1, 1), (std::vector<std::uint8_t>{255, 0, 0, 128}));
  // Alpha weights the colours: 255 red at alpha 255 and 255 blue at alpha 85.
  const std::vector<std::uint8_t> mix = {255, 0, 0, 255, 0, 0, 255, 85};
  EXPECT_EQ(resample(mix, 2, 1, 1, 1), (std::vector<std::uint8_t>{191, 0, 64, 170}));
  // A fully transparent area stays transparent black, whatever its colour bytes.
  const auto clear = solid(4, 4, 200, 100, 50, 0);
  const auto out = resample(clear, 4, 4, 3, 3);
  EXPECT_EQ(out, std::vector<std::uint8_t>(36, 0));
  // Up-scaling by 2 copies each pixel; 3 → 2 splits the middle pixel between both.
  const std::vector<std::uint8_t> one = {1, 2, 3, 4};
  EXPECT_EQ(resample(one, 1, 1, 2, 1), (std::vector<std::uint8_t>{1, 2, 3, 4, 1, 2, 3, 4}));
  const std::vector<std::uint8_t> three = {0, 0, 0, 255, 90, 90, 90, 255, 180, 180, 180, 255};
  EXPECT_EQ(resample(three, 3, 1, 2, 1), (std::vector<std::uint8_t>{30, 30, 30, 255, 150, 150, 150, 255}));
}

} // namespace
