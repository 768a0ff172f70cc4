// The built-in display draws again only what changed between two pictures; each picture must
// still be the whole one: no trail of the sweeping bar, no segment of an earlier time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "synthetic_source.h"

using namespace std::chrono_literals;
using macsim::sck::bgra_view_t;
using macsim::sck::grab_e;

namespace {

using span_t = std::pair<int, int>; // columns [first, second)

const std::uint8_t* row_of(const bgra_view_t& v, int y) {
  return v.data + static_cast<std::size_t>(y) * v.stride;
}

// Where the grey sweeping bar is, from the picture's top row.
span_t sweep_of(const bgra_view_t& v) {
  for (int x = 0; x < v.width; ++x) {
    const auto* p = row_of(v, 0) + static_cast<std::size_t>(x) * 4;
    if (p[0] == 0x80 && p[1] == 0x80 && p[2] == 0x80) {
      return {x, std::min(x + 32, v.width)};
    }
  }
  return {0, 0};
}

// Whether two pictures' rows agree outside the given columns.
bool rows_agree(const std::uint8_t* a, const std::uint8_t* b, int width,
                std::vector<span_t> skipped) {
  std::sort(skipped.begin(), skipped.end());
  int x = 0;
  for (const auto& [first, end] : skipped) {
    if (first > x && std::memcmp(a + x * 4, b + x * 4, static_cast<std::size_t>(first - x) * 4) != 0) {
      return false;
    }
    x = std::max(x, end);
  }
  return x >= width || std::memcmp(a + x * 4, b + x * 4, static_cast<std::size_t>(width - x) * 4) == 0;
}

} // namespace

TEST(SyntheticDisplay, EachPictureIsTheOneAFreshSourceDrawsAtTheSameTime) {
  auto kept = macsim::sck::make_synthetic_source();
  ASSERT_TRUE(kept);
  int compared = 0;
  // Past a whole sweep across the picture and at least two changes of the clock, and on until
  // enough pairs were drawn within one second of the clock: a loaded machine draws fewer a
  // second, which says nothing of the pictures.
  const auto start = std::chrono::steady_clock::now();
  const auto swept = start + 2500ms;
  const auto give_up = start + 60s;
  for (auto now = start; (now < swept || compared <= 20) && now < give_up;
       now = std::chrono::steady_clock::now()) {
    const auto before = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    bgra_view_t picture;
    ASSERT_EQ(kept->grab(picture, false), grab_e::frame);
    auto fresh_source = macsim::sck::make_synthetic_source();
    bgra_view_t fresh;
    ASSERT_EQ(fresh_source->grab(fresh, false), grab_e::frame);
    const auto after = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    ASSERT_EQ(picture.width, fresh.width);
    ASSERT_EQ(picture.height, fresh.height);

    // Outside the clock's rows every row is the top one, the sweep's columns included.
    const int clock_top = picture.height - 180;
    for (int y = 1; y < picture.height; ++y) {
      if (y >= clock_top && y < clock_top + 120) {
        continue;
      }
      ASSERT_EQ(std::memcmp(row_of(picture, y), row_of(picture, 0),
                            static_cast<std::size_t>(picture.width) * 4),
                0)
          << "row " << y << " after " << compared << " comparisons";
    }
    if (before == after) {
      // The same time on the clock: the two agree wherever neither sweep is.
      const std::vector<span_t> sweeps{sweep_of(picture), sweep_of(fresh)};
      for (int y = 0; y < picture.height; ++y) {
        ASSERT_TRUE(rows_agree(row_of(picture, y), row_of(fresh, y), picture.width, sweeps))
            << "row " << y << " after " << compared << " comparisons";
      }
      ++compared;
    }
    std::this_thread::sleep_for(16ms);
  }
  EXPECT_GT(compared, 20);
}
