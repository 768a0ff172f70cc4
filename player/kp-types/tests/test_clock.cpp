#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <time.h>

#include "kp_types/clock.h"

using namespace std::chrono_literals;
using kp_types::clock::instant_us;
using kp_types::clock::now_us;
using kp_types::clock::RawClock;

namespace {

std::uint64_t raw_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// Readings taken a few microseconds apart; generous bound for a loaded machine.
constexpr std::uint64_t slack_us = 50'000;

} // namespace

TEST(Clock, NowUsReadsTheRawMonotonicClock) {
  const auto before = raw_us();
  const auto now = now_us();
  const auto after = raw_us();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
  EXPECT_LE(after - before, slack_us);
}

TEST(Clock, InstantUsMapsTimePointsOntoTheSameScale) {
  const auto now = RawClock::now();
  const auto base = now_us();
  const auto present = instant_us(now);
  EXPECT_LE(present > base ? present - base : base - present, slack_us);

  const auto future = instant_us(now + 1s);
  EXPECT_GE(future, base + 1'000'000 - slack_us);
  EXPECT_LE(future, base + 1'000'000 + slack_us);

  const auto past = instant_us(now - 1s);
  EXPECT_GE(past + slack_us, base - 1'000'000);
  EXPECT_LE(past, base - 1'000'000 + slack_us);
}

TEST(Clock, InstantUsSaturatesAtBothEnds) {
  EXPECT_EQ(instant_us(kp_types::clock::Instant::min()), 0u);
  EXPECT_LE(instant_us(kp_types::clock::Instant{}), slack_us); // the raw clock's own zero
  EXPECT_GT(instant_us(kp_types::clock::Instant::max()), now_us());
}
