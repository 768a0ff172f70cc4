#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "kp_types/stats.h"

using kp_types::stats::Percentiles;

namespace {

Percentiles of(std::vector<std::uint32_t> samples) {
  return Percentiles::from_samples(samples);
}

} // namespace

TEST(Percentiles, NearestRankSummaries) {
  EXPECT_EQ(of({}), (Percentiles{0, 0, 0, 0, 0}));
  EXPECT_EQ(of({42}), (Percentiles{1, 42, 42, 42, 42}));
  EXPECT_EQ(of({3, 1, 2}), (Percentiles{3, 2, 3, 3, 3}));

  std::vector<std::uint32_t> ten(10);
  std::iota(ten.begin(), ten.end(), 1u);
  std::reverse(ten.begin(), ten.end());
  EXPECT_EQ(of(ten), (Percentiles{10, 5, 10, 10, 10}));

  std::vector<std::uint32_t> hundred(100);
  std::iota(hundred.begin(), hundred.end(), 1u);
  std::shuffle(hundred.begin(), hundred.end(), std::mt19937{1234});
  EXPECT_EQ(of(hundred), (Percentiles{100, 50, 95, 99, 100}));
}

TEST(Percentiles, LeavesTheCallersSamplesSorted) {
  std::vector<std::uint32_t> samples{9, 4, 4, 1, 7};
  Percentiles::from_samples(samples);
  EXPECT_EQ(samples, (std::vector<std::uint32_t>{1, 4, 4, 7, 9}));
}

TEST(Percentiles, DebugText) {
  EXPECT_EQ(of({1, 2, 3}).debug_text(),
            "Percentiles { count: 3, p50_us: 2, p95_us: 3, p99_us: 3, max_us: 3 }");
}
