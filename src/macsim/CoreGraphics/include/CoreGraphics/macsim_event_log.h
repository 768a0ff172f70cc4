#pragma once
// What the posting stand-in was asked to post, for tests: every CGEventPost and cursor
// warp, in order, whether or not an X server took it.

#include <CoreGraphics/CGEventPost.h>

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

std::vector<posted_event_t> posted_events();
void clear_posted_events();

} // namespace macsim::cg
