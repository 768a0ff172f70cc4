#pragma once
// The per-viewer limit on browser input: 1000 messages in each one-second window, and 250
// more for the kinds whose loss would leave something stuck or lost for good (keys, buttons,
// scrolls, gamepad arrival and removal).

#include <chrono>
#include <cstdint>

#include "guest_input/guest_input_messages.h"

namespace guest_input {

struct rate_limiter_t {
  using time_point = std::chrono::steady_clock::time_point;

  static constexpr int WINDOW_LIMIT = 1000;
  static constexpr int RESERVE_LIMIT = 250;

  // Counts against the window only.
  bool allow(time_point now);
  // The same, with the reserve for the message's kind (the wrapped kind for scoped input).
  // Empty messages and scoped wrappers too short to name a kind are refused.
  bool allow(time_point now, bytes_view_t message);

  time_point window_start{};
  std::int32_t window_count = 0;
  std::int32_t reserve_count = 0;
};

} // namespace guest_input
