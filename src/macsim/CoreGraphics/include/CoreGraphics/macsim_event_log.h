#pragma once
// What the posting stand-in was asked to post, for tests: CGEventPost calls and cursor
// warps, in order, whether or not an X server took them. Nothing is kept until a test asks
// for the record, and then only the latest `max_recorded_events`, so a long session of
// input never grows the process.

#include <CoreGraphics/CGEventPost.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace macsim::cg {

struct posted_event_t {
  bool warp = false; // a CGWarpMouseCursorPosition, not an event
  CGEventTapLocation tap = kCGHIDEventTap;
  CGEventType type = kCGEventNull;
  CGPoint location{0.0, 0.0};
  CGEventFlags flags = 0;
  std::int64_t key_code = 0;
  std::int64_t button = 0;
  std::int64_t click_state = 0;
  std::int64_t delta_x = 0;
  std::int64_t delta_y = 0;
  std::int64_t continuous = 0;
  std::int32_t wheel1 = 0;
  std::int32_t wheel2 = 0;
  std::vector<UniChar> unicode;
};

inline constexpr std::size_t max_recorded_events = 4096;

// Starts (true) or stops (false) keeping posts; stopping drops what was kept.
void record_posted_events(bool on);
// The kept posts, oldest first; the oldest go once more than the maximum were posted.
std::vector<posted_event_t> posted_events();
void clear_posted_events();

} // namespace macsim::cg
