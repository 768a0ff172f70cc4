#pragma once
// What the posting stand-in was asked to post, for tests: CGEventPost calls and cursor
// warps, in order, whether or not an X server took them. Nothing is kept until a test asks
// for the record, and then only the latest `max_recorded_events`, so a long session of
// input never grows the process.

#include <CoreGraphics/CGEventPost.h>

#include <chrono>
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

// Every key press that CGEventPost delivers is kept this long, recorded or not, so that a
// reader of the X server's key events can tell the presses this process posted.
inline constexpr std::chrono::seconds posted_press_window{2};
// Whether a press of this X key code, seen on the X server now, is one this process posted
// within posted_press_window; a match is used up, so each post accounts for one press.
bool take_posted_key_press(unsigned x_keycode);
// The virtual key code that posts this X key symbol (letters in either case), -1 for none.
std::int64_t mac_key_code(unsigned long keysym);

} // namespace macsim::cg
