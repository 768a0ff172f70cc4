#include <gtest/gtest.h>

#include "kp_budget/bandwidth.h"
#include "kp_budget/connection.h"

using namespace kestrove_player;
using budget::ConnectionSample;
using budget::ConnectionTracker;

namespace {

struct Window {
  std::uint64_t now_ms;
  double kbps;
  std::uint32_t expected, lost;
  bool changed;
  std::int32_t limit, ceiling;
};

void run_script(const char* what, ConnectionTracker& t, std::int32_t sending, std::initializer_list<Window> windows) {
  for (const Window& w : windows) {
    const bool changed = t.add({w.kbps, w.expected, w.lost, 0}, sending, w.now_ms);
    EXPECT_EQ(changed, w.changed) << what << " at " << w.now_ms;
    EXPECT_EQ(t.limit_kbps(), w.limit) << what << " at " << w.now_ms;
    EXPECT_EQ(t.ceiling_kbps(), w.ceiling) << what << " at " << w.now_ms;
  }
}

} // namespace

TEST(ConnectionTracker, CutRaiseAndRelease) {
  ConnectionTracker t;
  run_script("cut near the congested rates, then raise", t, 20000,
             {
                 {100000, 15000, 60, 0, false, 0, 0},     // starts the clock
                 {105000, 15000, 60, 0, false, 0, 0},     // clean, remembered as the best
                 {106000, 9000, 60, 10, false, 0, 0},     // first congested window
                 {107000, 11000, 60, 10, true, 10000, 20000}, // average 10000 ≤ best 15000
                 {108000, 15000, 60, 0, false, 10000, 20000}, // within 3 s of congestion
                 {110000, 15000, 60, 0, true, 12500, 20000},  // +25%
                 {111000, 15000, 60, 0, false, 12500, 20000}, // at most every 2 s
                 {112000, 15000, 60, 0, true, 15625, 20000},
                 {114000, 15000, 60, 0, true, 19531, 20000},
                 {116000, 15000, 60, 0, true, 20000, 20000},  // capped at the ceiling
                 {118000, 15000, 60, 0, false, 20000, 20000},
                 {120000, 15000, 60, 0, true, 0, 0},          // 4 s at the ceiling: no limit
                 {121000, 15000, 60, 0, false, 0, 0},
             });
}

TEST(ConnectionTracker, IgnoredWindows) {
  ConnectionTracker t;
  run_script("first 5 s and tiny windows change nothing", t, 20000,
             {
                 {0, 1000, 60, 30, false, 0, 0},
                 {1000, 1000, 60, 30, false, 0, 0},
                 {4999, 1000, 60, 30, false, 0, 0},
                 {6000, 1000, 4, 4, false, 0, 0},
                 {7000, 1000, 4, 4, false, 0, 0},
                 {8000, 1000, 60, 1, false, 0, 0}, // 1 of 60 lost is still clean
             });
}

TEST(ConnectionTracker, RepeatedCutsAndFloor) {
  ConnectionTracker t;
  run_script("a second cut waits 4 s and keeps 90% as its ceiling", t, 20000,
             {
                 {0, 15000, 60, 0, false, 0, 0},
                 {5000, 15000, 60, 0, false, 0, 0},
                 {6000, 9000, 60, 10, false, 0, 0},
                 {7000, 11000, 60, 10, true, 10000, 20000},
                 {8000, 8000, 60, 10, false, 10000, 20000},
                 {9000, 8000, 60, 10, false, 10000, 20000}, // 2 s after the cut
                 {11500, 7000, 60, 10, true, 7500, 9000},   // base 10000: ceiling 9000
             });
  ConnectionTracker low;
  run_script("nothing clean and nothing sent: 15% under, never below 1000", low, 0,
             {
                 {0, 500, 60, 30, false, 0, 0},
                 {5000, 500, 60, 30, false, 0, 0},
                 {6000, 700, 60, 30, true, 1000, 1000},
             });
  ConnectionTracker fast;
  run_script("above the best clean rate: 15% under", fast, 40000,
             {
                 {0, 10000, 60, 0, false, 0, 0},
                 {5000, 10000, 60, 0, false, 0, 0},
                 {6000, 30000, 60, 10, false, 0, 0},
                 {7000, 30000, 60, 10, true, 25500, 40000},
             });
}

TEST(BandwidthTracker, AverageOverCompleteBuckets) {
  bandwidth::BandwidthTracker meter(10, 250);
  EXPECT_EQ(meter.average_mbps(123'456'789), 0.0);

  const std::uint64_t t0 = 1'000'000'000; // on a bucket boundary
  for (int i = 0; i < 9; ++i) meter.add_bytes(1'250'000, t0 + i * 250'000 + 10);
  meter.add_bytes(5'000'000, t0 + 9 * 250'000 + 5); // the current bucket is never counted
  for (const std::uint64_t now : {t0 + 9 * 250'000, t0 + 9 * 250'000 + 120'000, t0 + 9 * 250'000 + 249'999}) {
    const double mbps = meter.average_mbps(now);
    EXPECT_GE(mbps, 36.0) << now;
    EXPECT_LE(mbps, 40.0) << now;
  }
  // Buckets more than the window old are left out.
  EXPECT_EQ(meter.average_mbps(t0 + 11'600'000), 0.0);
}

TEST(BandwidthTracker, BucketsOfAnEarlierLapStartAgain) {
  bandwidth::BandwidthTracker meter(10, 0); // 250 ms buckets, 40 of them
  const std::uint64_t t0 = 2'000'000'000;
  meter.add_bytes(1'000'000, t0);
  meter.add_bytes(1'000'000, t0 + 10'000'000);            // same slot, 10 s later: replaced
  const double mbps = meter.average_mbps(t0 + 10'000'000 + 500'000); // one bucket 0.5 s old
  EXPECT_DOUBLE_EQ(mbps, 1'000'000 * 8 / 1e6 / 0.5);
  bandwidth::BandwidthTracker tiny(0, 500); // a window shorter than a bucket: one bucket
  tiny.add_bytes(10, t0);
  EXPECT_EQ(tiny.average_mbps(t0 + 1'000'000), 0.0);
}
