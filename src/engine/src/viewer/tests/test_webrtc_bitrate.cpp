// The viewer's rate controller on a clock the test moves: where it starts, how it backs off at
// most once a second, climbs by 1 % after quiet spells, climbs slowly near the rate that last
// congested, and obeys a falling receiver estimate.
#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <optional>
#include <vector>

#include "viewer/webrtc_bitrate.h"

namespace webrtc_bitrate_test {

using namespace webrtc_bitrate;
using namespace std::chrono_literals;

const steady_time_t t0 = steady_time_t{} + 1000h;

steady_time_t at_ms(long ms) {
  return t0 + std::chrono::milliseconds(ms);
}

sample_t quiet(steady_time_t at) {
  sample_t s;
  s.at = at;
  return s;
}

sample_t lossy(steady_time_t at, double loss = 0.05) {
  sample_t s = quiet(at);
  s.loss = loss;
  s.loss_reported = true;
  return s;
}

struct limits_case_t {
  int floor, ceiling;
  int want_floor, want_ceiling;
};

TEST(WebrtcBitrateController, StartsAtTheCeilingWithTheFloorBelowIt) {
  const limits_case_t cases[] = {
      {2000, 1500, 1500, 1500}, {0, 0, 1, 1},     {1500, 20000, 1500, 20000},
      {-5, 100, 1, 100},        {300, -20, 1, 1},
  };
  for (const auto& c : cases) {
    const controller_t ctl(c.floor, c.ceiling);
    EXPECT_EQ(ctl.floor(), c.want_floor) << c.floor << ", " << c.ceiling;
    EXPECT_EQ(ctl.ceiling(), c.want_ceiling) << c.floor << ", " << c.ceiling;
    EXPECT_EQ(ctl.current(), c.want_ceiling) << c.floor << ", " << c.ceiling;
    EXPECT_FALSE(ctl.congestion_kbps(t0));
  }
}

TEST(WebrtcBitrateController, BacksOffByAQuarterAtMostOnceASecond) {
  controller_t ctl(1000, 10000);
  EXPECT_EQ(ctl.update(lossy(at_ms(0))), 7500);
  EXPECT_TRUE(ctl.congested());
  EXPECT_EQ(ctl.update(lossy(at_ms(500))), std::nullopt);
  EXPECT_EQ(ctl.current(), 7500);
  EXPECT_EQ(ctl.update(lossy(at_ms(1000))), 5625);
  // The record is the rate the last congested sample found, kept for a minute.
  EXPECT_EQ(ctl.congestion_kbps(at_ms(1000)), 7500);
  EXPECT_EQ(ctl.congestion_kbps(at_ms(61000)), 7500);
  EXPECT_EQ(ctl.congestion_kbps(at_ms(61001)), std::nullopt);
  // Never below the floor.
  for (int s = 2; s < 20; ++s) {
    ctl.update(lossy(at_ms(s * 1000)));
  }
  EXPECT_EQ(ctl.current(), 1000);
}

struct signal_case_t {
  const char* name;
  std::vector<sample_t> before; // taken first, all quiet
  sample_t sample;
  bool congested;
};

TEST(WebrtcBitrateController, EachSignalOfCongestion) {
  auto with = [](auto change) {
    sample_t s = quiet(at_ms(100));
    change(s);
    return s;
  };
  auto rtt_at = [](long ms, double rtt) {
    sample_t s = quiet(at_ms(ms));
    s.round_trip_time = rtt;
    return s;
  };
  const signal_case_t cases[] = {
      {"loss above 2 % reported", {}, lossy(at_ms(100), 0.03), true},
      {"loss of 2 % is none", {}, lossy(at_ms(100), 0.02), false},
      {"loss without a report", {}, with([](sample_t& s) { s.loss = 0.5; }), false},
      {"a dropped frame", {}, with([](sample_t& s) { s.drops = 1; }), true},
      // Baseline 50: the signal is above 50 × 1.5 + 20 = 95.
      {"round trip above the baseline", {rtt_at(0, 50)}, rtt_at(100, 96), true},
      {"round trip at the line", {rtt_at(0, 50)}, rtt_at(100, 95), false},
      {"the first round trip is the baseline", {}, rtt_at(100, 500), false},
      {"a round trip that is no number is ignored",
       {rtt_at(0, 50), rtt_at(50, std::numeric_limits<double>::quiet_NaN())},
       rtt_at(100, 96),
       true},
      {"a lower round trip lowers the baseline",
       {rtt_at(0, 50), rtt_at(50, 20)},
       rtt_at(100, 60),
       true},
  };
  for (const auto& c : cases) {
    controller_t ctl(1000, 10000);
    for (const auto& s : c.before) {
      ctl.update(s);
    }
    ctl.update(c.sample);
    EXPECT_EQ(ctl.congested(), c.congested) << c.name;
    EXPECT_EQ(ctl.current(), c.congested ? 7500 : 10000) << c.name;
  }
}

// The changes of a quiet climb over samples every second from 1 s: {seconds, rate}.
std::vector<std::pair<int, int>> climb(controller_t& ctl, int until_s,
                                       std::optional<int> target = std::nullopt) {
  std::vector<std::pair<int, int>> changes;
  for (int s = 1; s <= until_s; ++s) {
    sample_t q = quiet(at_ms(s * 1000));
    q.target_kbps = target;
    if (const auto r = ctl.update(q)) {
      changes.emplace_back(s, *r);
    }
  }
  return changes;
}

TEST(WebrtcBitrateController, ClimbsOnePercentAfterFourQuietSeconds) {
  struct case_t {
    int start;
    std::optional<int> target;
    std::vector<std::pair<int, int>> changes;
  };
  const case_t cases[] = {
      // At least 1 kbps a step.
      {100, std::nullopt, {{5, 101}, {9, 102}, {13, 103}}},
      {5000, std::nullopt, {{5, 5050}, {9, 5101}, {13, 5152}}},
      // Not past the rate of the encode the viewer receives, unless already above it.
      {5000, 5060, {{5, 5050}, {9, 5060}}},
      {5000, 4000, {}},
  };
  for (const auto& c : cases) {
    controller_t ctl(1, 100000);
    ctl.start_at(c.start);
    EXPECT_EQ(climb(ctl, 14, c.target), c.changes) << c.start;
  }
}

TEST(WebrtcBitrateController, ClimbsEveryTwelveSecondsNearTheLastCongestion) {
  controller_t ctl(1000, 20000);
  ctl.start_at(10000);
  ASSERT_EQ(ctl.update(lossy(at_ms(0))), 7500);
  ASSERT_EQ(ctl.congestion_kbps(at_ms(0)), 10000);
  ctl.start_at(9400);
  // 9494 is still within 0.95 × 10000; every later step passes 9500 and waits 12 s, until the
  // record is a minute old and the 4 s hold returns.
  const std::vector<std::pair<int, int>> want = {
      {5, 9494},  {17, 9589}, {29, 9685},  {41, 9782},
      {53, 9880}, {60, 9979}, {64, 10079}, {68, 10180},
  };
  EXPECT_EQ(climb(ctl, 70), want);
  EXPECT_EQ(ctl.congestion_kbps(at_ms(70000)), std::nullopt);
}

TEST(WebrtcBitrateController, AFallingReceiverEstimateCapsTheRate) {
  struct case_t {
    const char* name;
    int floor;
    std::optional<int> sent; // of both samples
    std::uint64_t second_remb;
    int want;
    bool congested;
  };
  const case_t cases[] = {
      {"below the last estimate and the sent rate", 1000, 3500, 3'000'000, 2850, true},
      {"held at the floor", 3000, 3500, 3'000'000, 3000, true},
      {"not below the sent rate", 1000, 2900, 3'000'000, 20000, false},
      {"a negative sent rate counts as none sent", 1000, -10, 3'000'000, 20000, false},
      {"a rising estimate", 1000, 3500, 5'000'000, 20000, false},
      // Without the sent rate every estimate caps, but is no congestion.
      {"no sent rate", 1000, std::nullopt, 3'000'000, 2850, false},
  };
  for (const auto& c : cases) {
    controller_t ctl(c.floor, 20000);
    sample_t first = quiet(at_ms(0));
    first.remb_bps = 4'000'000;
    first.sent_kbps = c.sent;
    ctl.update(first);
    sample_t second = quiet(at_ms(100));
    second.remb_bps = c.second_remb;
    second.sent_kbps = c.sent;
    ctl.update(second);
    EXPECT_EQ(ctl.current(), c.want) << c.name;
    EXPECT_EQ(ctl.congested(), c.congested) << c.name;
    EXPECT_EQ(ctl.last_remb_kbps(), static_cast<int>(c.second_remb / 1000)) << c.name;
  }
}

TEST(WebrtcBitrateController, AnEstimateBeyondIntKeepsItsMeaning) {
  controller_t ctl(1000, 20000);
  sample_t s = quiet(at_ms(0));
  s.remb_bps = UINT64_MAX;
  EXPECT_EQ(ctl.update(s), std::nullopt);
  EXPECT_EQ(ctl.current(), 20000);
  EXPECT_EQ(ctl.last_remb_kbps(), INT_MAX);
}

TEST(WebrtcBitrateController, StartAtAndTheCeilingHoldTheRate) {
  controller_t ctl(1500, 20000);
  EXPECT_EQ(ctl.start_at(100), 1500);
  EXPECT_EQ(ctl.start_at(50000), 20000);
  EXPECT_EQ(ctl.start_at(7000), 7000);
  EXPECT_EQ(ctl.set_ceiling(8000), std::nullopt);
  EXPECT_EQ(ctl.current(), 7000);
  EXPECT_EQ(ctl.set_ceiling(1000), 1000);
  // A ceiling below the floor is the lower bound too.
  EXPECT_EQ(ctl.start_at(500), 1000);
  EXPECT_EQ(ctl.update(lossy(at_ms(0))), std::nullopt);
  EXPECT_EQ(ctl.set_ceiling(0), 1);
  EXPECT_EQ(ctl.ceiling(), 1);
}

TEST(WebrtcBitrate, StartRateByPath) {
  struct case_t {
    path_e path;
    int floor, ceiling, want;
  };
  const case_t cases[] = {
      {path_e::lan, 1000, 20000, 20000},          {path_e::lan, 1000, 100000, 30000},
      {path_e::internet, 1000, 100000, 15000},    {path_e::relay, 1000, 100000, 10000},
      {path_e::relay, 12000, 50000, 12000},       {path_e::internet, 30000, 8000, 8000},
      {static_cast<path_e>(7), 0, 100000, 10000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(start_kbps(c.path, c.floor, c.ceiling), c.want)
        << static_cast<int>(c.path) << " " << c.floor << " " << c.ceiling;
  }
}

TEST(WebrtcBitrate, TierReferenceIsAtMostTwentyMegabits) {
  const std::pair<int, int> cases[] = {{5000, 5000}, {20000, 20000}, {50000, 20000}};
  for (const auto& [kbps, want] : cases) {
    EXPECT_EQ(tier_reference_kbps(kbps), want) << kbps;
  }
}

} // namespace webrtc_bitrate_test
