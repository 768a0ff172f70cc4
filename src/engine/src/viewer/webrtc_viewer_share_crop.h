#pragma once
// The browser viewer's window share as capture reads it: whether one window is asked for,
// where it is, and (written back by capture) whether its content is in the stream. All
// fields under the mutex. `isolate` and `capturable` give the picture's mode: the whole frame
// (clear, set), cropped to the rectangle (both set) or held (set, clear).

#include <cstdint>
#include <memory>
#include <mutex>

namespace webrtc_viewer {

struct share_crop_t {
  std::mutex mutex;
  bool isolate = false;
  bool capturable = true;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool window_unavailable = false; // the held picture says the window cannot be seen
  bool shown = true;                // kept by capture: its own picture is not held
  bool lost = false;                // capture lost the window; cleared by every new choice
};

} // namespace webrtc_viewer
