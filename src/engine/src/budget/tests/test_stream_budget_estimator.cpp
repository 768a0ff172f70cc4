// What the estimator derives from what is known of the upload, and how clean rates,
// congestion, recovery and forgetting change it.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "budget/stream_budget.h"

namespace budget_estimator_test {

using namespace stream_budget;

constexpr std::int64_t t0 = 1'700'000'000;
constexpr std::int64_t day = 86400;

memory_t measured(int kbps, std::int64_t at) {
  memory_t m;
  m.measured_kbps = kbps;
  m.measured_at = at;
  m.measured_source = source_e::congestion;
  return m;
}

memory_t with_lower(memory_t m, int kbps, std::int64_t at, source_e source) {
  m.lower_kbps = kbps;
  m.lower_at = at;
  m.lower_source = source;
  return m;
}

TEST(StreamBudgetEstimator, DerivedValues) {
  struct case_t {
    const char* name;
    memory_t memory;
    std::int64_t now;
    state_e state;
    std::optional<int> lower;
    std::optional<int> capacity;
    int budget;
    std::optional<int> reserved;
  };
  const case_t cases[] = {
      {"nothing known", {}, t0, state_e::unknown, std::nullopt, std::nullopt, 3000, std::nullopt},
      {"small bound", with_lower({}, 8000, t0, source_e::probe), t0, state_e::probing, 8000,
       std::nullopt, 3000, std::nullopt},
      {"bound", with_lower({}, 20000, t0, source_e::probe), t0, state_e::probing, 20000,
       std::nullopt, 12000, std::nullopt},
      {"stale bound", with_lower({}, 20000, t0, source_e::probe), t0 + 30 * day + 1,
       state_e::unknown, std::nullopt, std::nullopt, 3000, std::nullopt},
      {"bound of exactly 30 days", with_lower({}, 20000, t0, source_e::probe), t0 + 30 * day,
       state_e::probing, 20000, std::nullopt, 12000, std::nullopt},
      {"measured", measured(10000, t0), t0, state_e::measured, std::nullopt, 10000, 5000, 5000},
      {"small measurement", measured(1500, t0), t0, state_e::measured, std::nullopt, 1500, 1000,
       500},
      {"measured under a bound", with_lower(measured(10000, t0), 20000, t0, source_e::throughput),
       t0, state_e::measured, 20000, 20000, 12000, 8000},
      {"measured 7 days ago", with_lower(measured(10000, t0), 9000, t0 + 7 * day, source_e::probe),
       t0 + 7 * day, state_e::measured, 9000, 10000, 5000, 5000},
      // After more than seven days a fresh bound lifts the budget to 1.25 times itself.
      {"measured 7 days and a second ago",
       with_lower(measured(10000, t0), 9000, t0 + 7 * day, source_e::probe), t0 + 7 * day + 1,
       state_e::measured, 9000, 10000, 11250, 5000},
      {"old measurement without a bound", measured(10000, t0), t0 + 100 * day, state_e::measured,
       std::nullopt, 10000, 5000, 5000},
      // Times come from a file: the far past and future do not wrap around.
      {"a bound from the far past",
       with_lower({}, 20000, std::numeric_limits<std::int64_t>::min(), source_e::probe), t0,
       state_e::unknown, std::nullopt, std::nullopt, 3000, std::nullopt},
      {"a bound from the far future",
       with_lower({}, 20000, std::numeric_limits<std::int64_t>::max(), source_e::probe), -t0,
       state_e::probing, 20000, std::nullopt, 12000, std::nullopt},
      {"a measurement from the far past",
       with_lower(measured(10000, std::numeric_limits<std::int64_t>::min()), 9000, t0,
                  source_e::probe),
       t0, state_e::measured, 9000, 10000, 11250, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const estimator_t e{settings_t{}, c.memory};
    EXPECT_EQ(e.state(c.now), c.state);
    EXPECT_EQ(e.lower_kbps(c.now), c.lower);
    EXPECT_EQ(e.capacity_kbps(c.now), c.capacity);
    EXPECT_EQ(e.budget_kbps(c.now), c.budget);
    EXPECT_EQ(e.reserved_kbps(c.now), c.reserved);
  }
}

TEST(StreamBudgetEstimator, CleanRates) {
  struct step_t {
    int kbps;
    std::int64_t at;
    source_e source;
    std::optional<int> lower;
    source_e lower_source;
    std::int64_t lower_at;
  };
  struct case_t {
    const char* name;
    memory_t start;
    step_t steps[3];
  };
  const case_t cases[] = {
      {"rising rates",
       {},
       {{8000, t0, source_e::probe, 8000, source_e::probe, t0},
        {20000, t0 + 10, source_e::throughput, 20000, source_e::throughput, t0 + 10},
        {15000, t0 + 20, source_e::throughput, 20000, source_e::throughput, t0 + 10}}},
      {"nothing below 1",
       {},
       {{0, t0, source_e::probe, std::nullopt, source_e::none, 0},
        {-5, t0, source_e::probe, std::nullopt, source_e::none, 0},
        {1, t0, source_e::throughput, 1, source_e::throughput, t0}}},
      {"a probe's bound stays the probe's when streams match it",
       with_lower({}, 9000, t0, source_e::probe),
       {{9000, t0 + 5, source_e::throughput, 9000, source_e::probe, t0 + 5},
        {9001, t0 + 6, source_e::throughput, 9001, source_e::throughput, t0 + 6},
        {9001, t0 + 7, source_e::probe, 9001, source_e::probe, t0 + 7}}},
      {"a stale bound is replaced by any clean rate",
       with_lower({}, 50000, t0 - 31 * day, source_e::probe),
       {{4000, t0, source_e::throughput, 4000, source_e::throughput, t0},
        {3000, t0 + 1, source_e::throughput, 4000, source_e::throughput, t0},
        {4000, t0 + 2, source_e::probe, 4000, source_e::probe, t0 + 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    estimator_t e{settings_t{}, c.start};
    for (const auto& s : c.steps) {
      SCOPED_TRACE(s.kbps);
      e.clean(s.kbps, s.at, s.source);
      EXPECT_EQ(e.memory().lower_kbps, s.lower);
      EXPECT_EQ(e.memory().lower_source, s.lower_source);
      EXPECT_EQ(e.memory().lower_at, s.lower_at);
    }
  }
}

TEST(StreamBudgetEstimator, Congestion) {
  struct case_t {
    const char* name;
    memory_t start;
    std::optional<int> recent_clean; // reported clean 30 s before
    int kbps;
    std::optional<int> measured;
    std::optional<int> recover;
    std::optional<int> lower;
    std::int64_t lower_at;
  };
  const auto now = t0 + 100;
  const case_t cases[] = {
      {"below a measurement", measured(30000, t0), std::nullopt, 10000, 10000, 30000,
       std::nullopt, 0},
      {"above a measurement", measured(10000, t0), std::nullopt, 12000, 12000, std::nullopt,
       std::nullopt, 0},
      {"a recent clean rate holds", {}, 9000, 5000, 9000, std::nullopt, 9000, now - 30},
      {"below a fresh bound", with_lower({}, 20000, t0, source_e::probe), std::nullopt, 8000,
       8000, 20000, 8000, now},
      // A stale bound is not the previous capacity but is still lowered.
      {"below a stale bound", with_lower({}, 20000, now - 30 * day - 1, source_e::probe),
       std::nullopt, 8000, 8000, std::nullopt, 8000, now},
      {"a larger target stays", [] {
         auto m = measured(20000, t0);
         m.recover_kbps = 40000;
         return m;
       }(),
       std::nullopt, 10000, 10000, 40000, std::nullopt, 0},
      {"nothing below 1", measured(30000, t0), std::nullopt, 0, 30000, std::nullopt,
       std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    estimator_t e{settings_t{}, c.start};
    if (c.recent_clean) {
      e.clean(*c.recent_clean, now - 30, source_e::throughput);
    }
    e.congested(c.kbps, now);
    EXPECT_EQ(e.memory().measured_kbps, c.measured);
    EXPECT_EQ(e.memory().recover_kbps, c.recover);
    EXPECT_EQ(e.memory().lower_kbps, c.lower);
    EXPECT_EQ(e.memory().lower_at, c.lower_at);
    if (c.kbps >= 1) {
      EXPECT_EQ(e.memory().measured_at, now);
      EXPECT_EQ(e.memory().measured_source, source_e::congestion);
    }
  }
}

TEST(StreamBudgetEstimator, RecentCleanRateExpires) {
  estimator_t e{settings_t{}, {}};
  e.clean(9000, t0, source_e::throughput);
  EXPECT_EQ(e.recent_clean_kbps(t0 + 60), 9000);
  EXPECT_EQ(e.recent_clean_kbps(t0 + 61), std::nullopt);
  e.congested(5000, t0 + 61);
  EXPECT_EQ(e.memory().measured_kbps, 5000);
}

TEST(StreamBudgetEstimator, RecoverySteps) {
  estimator_t e{settings_t{}, measured(30000, t0)};
  e.congested(10000, t0);
  ASSERT_EQ(e.memory().recover_kbps, 30000);
  const int steps[] = {12500, 15625, 19531, 24414, 30000};
  for (const int expected : steps) {
    SCOPED_TRACE(expected);
    EXPECT_TRUE(e.recover(t0 + 1));
    EXPECT_EQ(e.memory().measured_kbps, expected);
    EXPECT_EQ(e.memory().measured_at, t0); // its time and source stay
    EXPECT_EQ(e.memory().measured_source, source_e::congestion);
  }
  EXPECT_EQ(e.memory().recover_kbps, std::nullopt);
  EXPECT_FALSE(e.recover(t0 + 2));
  EXPECT_EQ(e.memory().measured_kbps, 30000);

  // A fresh bound at the target ends the climb; so does having nothing to climb from.
  auto m = with_lower(measured(10000, t0), 30000, t0, source_e::probe);
  m.recover_kbps = 30000;
  estimator_t bound{settings_t{}, m};
  EXPECT_FALSE(bound.recover(t0));
  EXPECT_EQ(bound.memory().recover_kbps, std::nullopt);
  memory_t target_only;
  target_only.recover_kbps = 30000;
  estimator_t none{settings_t{}, target_only};
  EXPECT_FALSE(none.recover(t0));
  // Tiny capacities still climb by at least 1.
  auto tiny = measured(2, t0);
  tiny.recover_kbps = 5;
  estimator_t small{settings_t{}, tiny};
  EXPECT_TRUE(small.recover(t0));
  EXPECT_EQ(small.memory().measured_kbps, 3);
}

TEST(StreamBudgetEstimator, Forget) {
  auto m = with_lower(measured(10000, t0), 20000, t0, source_e::probe);
  m.recover_kbps = 30000;
  estimator_t e{settings_t{}, m};
  e.clean(25000, t0, source_e::throughput);
  e.forget();
  EXPECT_EQ(e.memory(), memory_t{});
  EXPECT_EQ(e.recent_clean_kbps(t0), std::nullopt);
  EXPECT_EQ(e.state(t0), state_e::unknown);
  EXPECT_EQ(e.budget_kbps(t0), 3000);
}

} // namespace budget_estimator_test
