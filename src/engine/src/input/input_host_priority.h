#pragma once
// Host input priority: for a hold time after the host's own keyboard or mouse is used,
// guests' desktop input (pointer, keys, text, touch, pen) is ignored, and what guests hold
// is let go the moment priority engages. The host's own clients and gamepads are never
// held back. Engagement is not stored: it is worked out from the clock at every test.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "platform/common.h"

namespace input {

struct input_t;

using steady_time_t = std::chrono::steady_clock::time_point;

struct host_priority_state_t {
  // The smallest count: no physical host input seen yet.
  static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::min();

  std::atomic<bool> enabled{true};
  std::atomic<std::int32_t> hold{1000};                 // milliseconds, written only once validated
  std::atomic<std::int64_t> last_physical_input{never}; // steady clock, nanoseconds
};

struct host_priority_status_t {
  bool enabled = false;
  bool engaged = false;
  std::int32_t hold = 0;
};

host_priority_state_t& host_priority_state();

// The host input monitor's callback: one physical keyboard or pointer event.
void record_physical_host_input(steady_time_t time);
std::optional<steady_time_t> last_physical_host_input();

// The rule on explicit values.
bool host_priority_blocks(bool enabled, std::uint32_t word, std::optional<steady_time_t> last,
                          steady_time_t now, std::chrono::milliseconds hold);
bool host_priority_engaged(steady_time_t now = std::chrono::steady_clock::now());
// The client is a guest and priority is engaged now.
bool host_input_blocks(const input_t& input);
// Either guest block on desktop input: the product in front, or host priority.
bool host_priority_blocks_desktop(const input_t& input);

// Holds of 1 to 3000 ms, or up to 5000 with allow_extended (a hold the configuration set
// and the caller leaves as it is). False, changing nothing, for any other hold.
bool set_host_priority(bool enabled, std::int32_t hold, bool allow_extended);
host_priority_status_t host_priority_status();

// input::init's part: the options into the state, and the monitor started. The monitor's
// guard, empty when there is no monitor.
std::unique_ptr<platf::deinit_t> start_host_priority();

} // namespace input
