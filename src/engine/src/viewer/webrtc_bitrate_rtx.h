#pragma once
// The retransmission budget of one viewer: resends may take half its rate (at least 300 kbps)
// with a burst of a fifth of a second, and no packet is resent more than twice.

#include <cstdint>
#include <optional>

#include "viewer/webrtc_bitrate.h"

namespace webrtc_bitrate {

struct rtx_limiter_t {
  double tokens = 0; // bytes
  std::optional<steady_time_t> last;

  // Whether a packet of `bytes`, already resent `resends` times, may be resent now at a
  // viewer rate of `kbps`; its bytes are taken when it may. The caller counts the resends.
  bool allow(int kbps, int resends, std::uint64_t bytes, steady_time_t now);
};

} // namespace webrtc_bitrate
