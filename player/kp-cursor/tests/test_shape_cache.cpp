// Assembling host cursor shapes from pieces: the piece rules, any order, repeats, the bounds
// on complete and partial shapes.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "cursor_messages.h"
#include "kp_cursor/shape_cache.h"

namespace {

using namespace kp_cursor_tests;
using kestrove_player::cursor::parse_piece;
using kestrove_player::cursor::ShapeCache;

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return p;
}

TEST(ShapeCache, PiecesThatBreakARuleAreIgnored) {
  struct Case {
    const char* what;
    PieceFields fields;
  };
  const Case cases[] = {
      {"version 0", {.version = 0}},
      {"byte 1 not 0", {.zero = 1}},
      {"index equal to count", {.index = 1, .count = 1}},
      {"count 0", {.index = 0, .count = 0}},
      {"shape id 0", {.id = 0}},
      {"width 0", {.width = 0}},
      {"width 129", {.width = 129}},
      {"height 129", {.height = 129}},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_piece(piece(c.fields, {}))) << c.what;
  EXPECT_FALSE(parse_piece(std::vector<std::uint8_t>(19, 1))) << "19 bytes";
  const auto ok = parse_piece(piece({.width = 128, .height = 128, .hot_x = 3}, {1, 2, 3}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->width, 128);
  EXPECT_EQ(ok->hotspot_x, 3);
  EXPECT_EQ(ok->data.size(), 3u);
}

TEST(ShapeCache, A128By128ShapeIn137PiecesCompletesWithTheLastMissingPieceInAnyOrder) {
  const auto pixels = pattern(128 * 128 * 4);
  auto all = pieces(9, 128, 128, pixels, 200, 5); // hotspot x beyond the image: clamped
  ASSERT_EQ(all.size(), 137u);
  std::vector<std::size_t> order(all.size());
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937{42});
  ShapeCache cache;
  for (std::size_t k = 0; k + 1 < order.size(); ++k) {
    EXPECT_EQ(cache.add(*parse_piece(all[order[k]])), nullptr);
    // Repeats are not counted twice.
    if (k % 10 == 0) {
      EXPECT_EQ(cache.add(*parse_piece(all[order[k]])), nullptr);
    }
  }
  EXPECT_TRUE(cache.has_partial(9));
  const auto shape = cache.add(*parse_piece(all[order.back()]));
  ASSERT_NE(shape, nullptr);
  EXPECT_EQ(shape->pixels, pixels);
  EXPECT_EQ(shape->hotspot_x, 127);
  EXPECT_EQ(shape->hotspot_y, 5);
  EXPECT_FALSE(cache.has_partial(9));
  EXPECT_EQ(cache.get(9), shape);
}

TEST(ShapeCache, APieceBeyondItsImageDropsThePartialAndAChangedShapeStartsAfresh) {
  ShapeCache cache;
  // 2 × 2 is 16 bytes: 20 bytes of data do not fit.
  EXPECT_EQ(cache.add(*parse_piece(piece({.index = 0, .count = 2}, std::vector<std::uint8_t>(8, 1)))), nullptr);
  EXPECT_TRUE(cache.has_partial(7));
  EXPECT_EQ(cache.add(*parse_piece(piece({.index = 1, .count = 2}, std::vector<std::uint8_t>(20, 1)))), nullptr);
  EXPECT_FALSE(cache.has_partial(7));

  // Two of three pieces of a 16 × 16 shape, then the same id as 8 × 8 in one piece: the old
  // pieces do not count and do not leak into the new image.
  for (std::uint16_t i = 0; i < 2; ++i)
    EXPECT_EQ(cache.add(*parse_piece(
                  piece({.index = i, .count = 3, .width = 16, .height = 16}, std::vector<std::uint8_t>(480, 1)))),
              nullptr);
  const auto done = cache.add(*parse_piece(piece({.index = 0, .count = 1, .width = 8, .height = 8}, {5})));
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->width, 8);
  EXPECT_EQ(done->pixels.size(), 256u);
  EXPECT_EQ(done->pixels[0], 5);
  EXPECT_EQ(std::count(done->pixels.begin() + 1, done->pixels.end(), 0), 255);
  EXPECT_FALSE(cache.has_partial(7));
}

TEST(ShapeCache, SixtyFiveShapesEvictTheLeastRecentlyUsed) {
  ShapeCache cache;
  for (std::uint32_t id = 1; id <= 64; ++id) ASSERT_NE(cache.add(*parse_piece(piece({.id = id}, {}))), nullptr);
  EXPECT_NE(cache.get(1), nullptr); // 1 is now the most recently used, 2 the least
  ASSERT_NE(cache.add(*parse_piece(piece({.id = 65}, {}))), nullptr);
  EXPECT_EQ(cache.shape_count(), 64u);
  EXPECT_TRUE(cache.has(1));
  EXPECT_FALSE(cache.has(2));
  EXPECT_TRUE(cache.has(3));
  // A shape sent again replaces the cached one.
  const auto again = cache.add(*parse_piece(piece({.id = 3}, {9})));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(cache.get(3), again);
  EXPECT_EQ(cache.shape_count(), 64u);
}

TEST(ShapeCache, PartialShapesStayBoundedWhenNoneCompletes) {
  ShapeCache cache;
  for (std::uint32_t id = 1; id <= 1000; ++id) {
    cache.add(*parse_piece(piece({.index = 0, .count = 2, .id = id, .width = 16, .height = 16}, {1})));
    ASSERT_LE(cache.partial_count(), 4u);
  }
  // The newest ones are kept, and can still complete.
  EXPECT_TRUE(cache.has_partial(1000));
  EXPECT_TRUE(cache.has_partial(997));
  EXPECT_FALSE(cache.has_partial(996));
  EXPECT_NE(cache.add(*parse_piece(piece({.index = 1, .count = 2, .id = 997, .width = 16, .height = 16}, {}))), nullptr);
}

} // namespace
