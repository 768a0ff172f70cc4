#pragma once
// The browser viewer's window share as capture reads it: whether one window is asked for,
// where it is, and (written back by capture) whether its content is in the stream. All
// fields under the mutex.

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
  bool window_unavailable = false;
  bool shown = true;
};

} // namespace webrtc_viewer
