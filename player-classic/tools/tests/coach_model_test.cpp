// The coach marks' model: wire coordinates at the rectangle's corners and edges, stroke
// simplification, name tags and the pacing bucket.
#include "coachmodel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace coach_model {

using Coach::RectF;
using Coach::WirePoint;

TEST(CoachModel, ToolNames) {
  EXPECT_EQ(Coach::toolFromName("off"), Coach::Tool::Off);
  EXPECT_EQ(Coach::toolFromName("point"), Coach::Tool::Point);
  EXPECT_EQ(Coach::toolFromName("draw"), Coach::Tool::Draw);
  for (const char* text : {"Draw", "draw ", "", "pointer"}) {
    EXPECT_FALSE(Coach::toolFromName(text).has_value()) << text;
  }
  EXPECT_STREQ(Coach::toolName(static_cast<Coach::Tool>(7)), "off");
}

TEST(CoachModel, ToWireAtTheCornersAndEdges) {
  const RectF video{100, 50, 400, 300};
  struct Case {
    double x, y;
    int w, h;
    std::optional<WirePoint> wire;
  };
  const Case cases[] = {
      {100, 50, 1920, 1080, WirePoint{0, 0}},                  // top-left corner is inside
      {499.999, 349.999, 1920, 1080, WirePoint{65535, 65535}}, // a hair inside the bottom-right
      {500, 200, 1920, 1080, std::nullopt},                    // on the right edge: outside
      {300, 350, 1920, 1080, std::nullopt},                    // on the bottom edge: outside
      {99.999, 200, 1920, 1080, std::nullopt},
      {300, 200, 1920, 1080, WirePoint{32768, 32768}},
      {300, 200, 0, 1080, std::nullopt}, // no video size
      {300, 200, 1920, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto wire = Coach::toWire(c.x, c.y, video, c.w, c.h);
    EXPECT_EQ(wire.has_value(), c.wire.has_value()) << c.x << "," << c.y;
    if (wire && c.wire) {
      EXPECT_EQ(wire->x, c.wire->x) << c.x;
      EXPECT_EQ(wire->y, c.wire->y) << c.y;
    }
  }
  EXPECT_FALSE(Coach::toWire(0, 0, RectF{0, 0, 0, 10}, 1920, 1080).has_value());
  EXPECT_FALSE(Coach::toWire(0, 0, RectF{0, 0, 10, -1}, 1920, 1080).has_value());
}

TEST(CoachModel, FromWireCentresTheCellAndFallsBackToTheOrigin) {
  const RectF video{100, 50, 400, 300};
  const Coach::PointF corner = Coach::fromWire(WirePoint{0, 0}, video, 1920, 1080);
  EXPECT_DOUBLE_EQ(corner.x, 100 + 0.5 / 65536 * 400);
  EXPECT_DOUBLE_EQ(corner.y, 50 + 0.5 / 65536 * 300);
  const Coach::PointF far = Coach::fromWire(WirePoint{65535, 65535}, video, 1920, 1080);
  EXPECT_LT(far.x, 500);
  EXPECT_LT(far.y, 350);
  for (const auto& [w, h] : {std::pair{0, 1080}, std::pair{1920, 0}, std::pair{0, 0}}) {
    const Coach::PointF origin = Coach::fromWire(WirePoint{40000, 20000}, video, w, h);
    EXPECT_EQ(origin.x, 100);
    EXPECT_EQ(origin.y, 50);
  }
}

// Any point inside comes back within one wire cell, at the cell's centre.
TEST(CoachModel, FromWireOfToWireLandsInTheSameCell) {
  std::mt19937 random(1234);
  const RectF rects[] = {{0, 0, 1920, 1080}, {13.25, 7.5, 333.3, 187.1}, {-40, 20, 1, 1}};
  const std::pair<int, int> sizes[] = {{1920, 1080}, {1280, 720}, {3, 1}};
  for (const RectF& video : rects) {
    for (const auto& [w, h] : sizes) {
      std::uniform_real_distribution<double> xs(video.x, video.x + video.w);
      std::uniform_real_distribution<double> ys(video.y, video.y + video.h);
      const double cellW = video.w / 65536;
      const double cellH = video.h / 65536;
      for (int i = 0; i < 2000; ++i) {
        const double x = xs(random);
        const double y = ys(random);
        const auto wire = Coach::toWire(x, y, video, w, h);
        if (!wire) {
          continue; // the far edge, which the distribution may reach
        }
        const Coach::PointF back = Coach::fromWire(*wire, video, w, h);
        ASSERT_LE(std::abs(back.x - x), cellW * 1.000001) << x;
        ASSERT_LE(std::abs(back.y - y), cellH * 1.000001) << y;
        ASSERT_EQ(Coach::toWire(back.x, back.y, video, w, h)->x, wire->x);
        ASSERT_EQ(Coach::toWire(back.x, back.y, video, w, h)->y, wire->y);
      }
    }
  }
}

// Wire units of one video pixel, for a 65536-pixel-wide video: the units are pixels.
TEST(CoachModel, Simplify) {
  const int w = 65536;
  const int h = 65536;
  std::vector<WirePoint> line;
  for (std::uint16_t i = 0; i < 50; ++i) {
    line.push_back(
        WirePoint{static_cast<std::uint16_t>(i * 10), static_cast<std::uint16_t>(i * 5)});
  }
  EXPECT_EQ(Coach::simplify(line, 0.5, w, h), (std::vector<WirePoint>{line.front(), line.back()}));

  struct Case {
    const char* what;
    std::vector<WirePoint> in;
    std::vector<WirePoint> out;
  };
  // A video 16384 pixels wide and high: 4 wire units are one pixel.
  const Case cases[] = {
      {"two points", {{1, 1}, {9, 9}}, {{1, 1}, {9, 9}}},
      {"middle exactly 0.5 px off: strict", {{0, 0}, {40, 2}, {80, 0}}, {{0, 0}, {80, 0}}},
      {"middle 1 px off", {{0, 0}, {40, 4}, {80, 0}}, {{0, 0}, {40, 4}, {80, 0}}},
      // Both 1 px off; once the earlier stays the later is within 0.33 px of the new segment.
      {"tie: the earlier wins", {{0, 0}, {16, 4}, {24, 4}, {40, 0}}, {{0, 0}, {16, 4}, {40, 0}}},
      {"repeated end points: distance to the first",
       {{3, 3}, {3, 3}, {3, 7}, {3, 3}},
       {{3, 3}, {3, 7}, {3, 3}}},
      {"repeated, 0.5 px away", {{3, 3}, {3, 5}, {3, 3}}, {{3, 3}, {3, 3}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Coach::simplify(c.in, 0.5, 16384, 16384), c.out) << c.what;
  }
}

TEST(CoachModel, TagTextCountsCodePoints) {
  EXPECT_EQ(Coach::tagText("abcdefghijklmnop"), "abcdefghijklmnop");             // 16
  EXPECT_EQ(Coach::tagText("abcdefghijklmnopq"), "abcdefghijklmno\xE2\x80\xA6"); // 17
  EXPECT_EQ(Coach::tagText(""), "");
  // Sixteen two-byte letters stay whole; seventeen are cut between letters.
  std::string sixteen;
  for (int i = 0; i < 16; ++i) {
    sixteen += "\xC3\xA9";
  }
  EXPECT_EQ(Coach::tagText(sixteen), sixteen);
  const std::string seventeen = sixteen + "\xE2\x82\xAC";
  EXPECT_EQ(Coach::tagText(seventeen), sixteen.substr(0, 30) + "\xE2\x80\xA6");
}

TEST(CoachModel, BucketAtRateFourAndCapacityEight) {
  Coach::Bucket bucket;
  bucket.reset(4, 8);
  const std::uint64_t t = 5000;
  EXPECT_EQ(bucket.available(t), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_TRUE(bucket.take(t, 1)) << i;
  }
  EXPECT_FALSE(bucket.take(t, 1));
  EXPECT_FALSE(bucket.take(t + 249, 1));
  EXPECT_TRUE(bucket.take(t + 250, 1));
  EXPECT_FALSE(bucket.take(t + 250, 1));
  // A failing take leaves the tokens: 0.5 stays and half a period more gives one.
  EXPECT_FALSE(bucket.take(t + 375, 1));
  EXPECT_TRUE(bucket.take(t + 500, 1));
  // A clock that goes back neither refills nor moves the time back.
  EXPECT_FALSE(bucket.take(t, 1));
  EXPECT_TRUE(bucket.take(t + 750, 1));
  // Refills stop at the capacity.
  EXPECT_EQ(bucket.available(t + 100000), 8u);
}

TEST(CoachModel, PaletteAndKinds) {
  EXPECT_EQ(Coach::paletteColour(0), 0xb7b5ffu);
  EXPECT_EQ(Coach::paletteColour(9), 0x7cc4ffu);
  EXPECT_EQ(Coach::paletteColour(7), 0xc3c8deu);
  EXPECT_STREQ(Coach::kindName(0), "host");
  EXPECT_STREQ(Coach::kindName(2), "friend");
  EXPECT_STREQ(Coach::kindName(200), "guest");
}

} // namespace coach_model
