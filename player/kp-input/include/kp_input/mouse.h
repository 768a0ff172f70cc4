#pragma once
// Pointer maths of the input handler that need no window: the letterboxed video rectangle,
// wheel deltas in host scroll units and the host's mouse button numbers.

#include <cstdint>
#include <optional>

namespace kp_input::mouse {

struct MouseMotion {
  std::int32_t x = 0, y = 0;   // pointer position in window points
  std::int32_t dx = 0, dy = 0; // raw motion in points since the previous sample
};

struct VideoRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  // Bounds are inclusive on every side.
  bool contains(std::int32_t px, std::int32_t py) const {
    return px >= x && px <= x + width && py >= y && py <= y + height;
  }
};

// The stream (W x H) letterboxed into a window content area of w x h points.
VideoRect video_rect(std::int32_t stream_width, std::int32_t stream_height, std::int32_t w,
                     std::int32_t h);

// Window content size in points: pixels over the scale factor, rounded half away from zero.
std::int32_t points(std::int32_t pixels, double scale);

// One wheel happening in the toolkit's sign convention, whose horizontal sign is the
// opposite of SDL's (an SDL window negates SDL's x before calling).
struct WheelDelta {
  double x = 0, y = 0;
  bool lines = true; // false: pixel deltas (trackpads)
};

struct Scroll {
  std::optional<std::int16_t> vertical, horizontal; // host units, 120 per notch; right is +
};
Scroll wheel_scroll(const WheelDelta& delta, double scale, bool reverse);

// The host's button number of a toolkit button index (0 left, 1 right, 2 middle, 3 back,
// 4 forward, n others): left 1, middle 2, right 3, back 4, forward 5, n + 1 up to 251.
std::uint8_t host_button(std::uint32_t toolkit_button);

} // namespace kp_input::mouse
