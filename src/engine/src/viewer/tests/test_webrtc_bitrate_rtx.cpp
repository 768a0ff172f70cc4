// The retransmission budget: half the viewer's rate (at least 300 kbps) with a fifth of a
// second's burst, and no packet resent a third time.
#include <gtest/gtest.h>

#include <vector>

#include "viewer/webrtc_bitrate_rtx.h"

namespace webrtc_bitrate_rtx_test {

using namespace webrtc_bitrate;
using namespace std::chrono_literals;

const steady_time_t t0 = steady_time_t{} + 1000h;

struct call_t {
  int at_ms;
  int kbps;
  int resends;
  std::uint64_t bytes;
  bool allowed;
};

TEST(WebrtcBitrateRtx, TokensFillAtTheRateUpToTheBurst) {
  struct case_t {
    const char* name;
    std::vector<call_t> calls;
  };
  // At 2000 kbps: 125000 bytes a second, a burst of 25000.
  const case_t cases[] = {
      {"the burst at once", {{0, 2000, 0, 25000, true}, {0, 2000, 0, 1, false}}},
      {"more than the burst", {{0, 2000, 0, 25001, false}, {0, 2000, 0, 25000, true}}},
      {"refilled at the rate",
       {{0, 2000, 0, 25000, true}, {100, 2000, 0, 12501, false}, {100, 2000, 0, 12500, true}}},
      {"never above the burst", {{0, 2000, 0, 1, true}, {10000, 2000, 0, 25001, false}}},
      {"a third resend", {{0, 2000, 2, 1, false}, {0, 2000, 1, 1, true}}},
      // 100 kbps × 0.5 is below 300 kbps: 37500 bytes a second, a burst of 7500.
      {"the least rate", {{0, 100, 0, 7501, false}, {0, 100, 0, 7500, true}}},
      {"a clock read out of order adds nothing",
       {{1000, 2000, 0, 25000, true}, {0, 2000, 0, 1, false}}},
  };
  for (const auto& c : cases) {
    rtx_limiter_t limiter;
    int n = 0;
    for (const auto& call : c.calls) {
      EXPECT_EQ(limiter.allow(call.kbps, call.resends, call.bytes,
                              t0 + std::chrono::milliseconds(call.at_ms)),
                call.allowed)
          << c.name << ", call " << n++;
    }
  }
}

TEST(WebrtcBitrateRtx, AllowsTheRateOverASecond) {
  rtx_limiter_t limiter;
  ASSERT_TRUE(limiter.allow(2000, 0, 25000, t0));
  std::uint64_t allowed = 0;
  for (int ms = 10; ms <= 1000; ms += 10) {
    while (limiter.allow(2000, 0, 250, t0 + std::chrono::milliseconds(ms))) {
      allowed += 250;
    }
  }
  // To within one packet: the tokens are a double.
  EXPECT_NEAR(static_cast<double>(allowed), 125000, 250);
}

} // namespace webrtc_bitrate_rtx_test
