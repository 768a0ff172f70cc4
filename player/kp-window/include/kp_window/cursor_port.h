#pragma once
// What the input session asks of the host cursor, and the port that answers it with the
// stream's cursor client and the window's native cursor. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include <WindowShell/WindowShell.h>

namespace kestrove_player::cursor {
class Client;
} // namespace kestrove_player::cursor
namespace kp_coach::client {
class Client;
} // namespace kp_coach::client
namespace kp_input::platform::macos::pointer {
class MacPointer;
} // namespace kp_input::platform::macos::pointer

namespace kestrove_player::input {

class CursorPort {
public:
  virtual ~CursorPort() = default;
  struct Warp {
    enum class Kind : std::uint8_t { none, to, retry } kind = Kind::none;
    double x = 0, y = 0;  // fractions of the video (to)
    std::uint64_t at = 0; // uptime milliseconds (retry)
  };
  virtual void set_client_draws(bool draws) = 0;
  virtual void clear_update_requested() = 0;
  virtual Warp warp(std::uint64_t now_ms, std::uint32_t hold_ms, std::int32_t frame_width,
                    std::int32_t frame_height, std::int32_t region_width, std::int32_t region_height) = 0;
  // The host's shape (or the system's) on the window for a pointer over or off the video.
  virtual void apply_over_video(bool over_video) = 0;
  virtual void restore_system_cursor() = 0;
  // Logical points of the window.
  virtual void warp_mouse_in_window(double x, double y) = 0;
  // Where the local pointer is over the video, as fractions of the frame.
  virtual void report_pointer(double x, double y, std::uint64_t now_ms) = 0;
};

// The port of a stream's cursor client on `window` for a frame of frame_width × frame_height.
// `pointer` (the session's system-cursor control) and `coach` may be null and must outlive
// the port; `warped` learns where a warp put the pointer (window points).
std::shared_ptr<CursorPort> client_cursor_port(const macsim::shell::Window& window,
                                               std::shared_ptr<cursor::Client> client, std::int32_t frame_width,
                                               std::int32_t frame_height,
                                               kp_input::platform::macos::pointer::MacPointer* pointer,
                                               const kp_coach::client::Client* coach,
                                               std::function<void(double x, double y)> warped);

} // namespace kestrove_player::input
