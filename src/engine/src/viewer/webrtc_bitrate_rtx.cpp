#include "viewer/webrtc_bitrate_rtx.h"

#include <algorithm>
#include <chrono>

namespace webrtc_bitrate {

namespace {

constexpr double rtx_share = 0.5;
constexpr double rtx_min_kbps = 300;
constexpr double burst_seconds = 0.2;
constexpr int max_resends = 2;

} // namespace

bool rtx_limiter_t::allow(int kbps, int resends, std::uint64_t bytes, steady_time_t now) {
  const double rate = std::max(kbps * rtx_share, rtx_min_kbps) * 1000 / 8; // bytes per second
  const double burst = burst_seconds * rate;
  if (!last) {
    tokens = burst;
  } else {
    // A clock read out of order adds nothing rather than taking tokens away.
    const double elapsed = std::max(std::chrono::duration<double>(now - *last).count(), 0.0);
    tokens = std::min(tokens + elapsed * rate, burst);
  }
  last = now;
  if (resends >= max_resends || static_cast<double>(bytes) > tokens) {
    return false;
  }
  tokens -= static_cast<double>(bytes);
  return true;
}

} // namespace webrtc_bitrate
