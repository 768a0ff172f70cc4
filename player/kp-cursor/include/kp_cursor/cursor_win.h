#pragma once
// The window side of the host cursor for the input session: the video region of the window,
// native cursors made from scaled shapes, the coach's cursor icon, the system cursor through
// the session's pointer helper and moving the pointer inside the window. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <AppKit/NSCursor.h>
#include <WindowShell/WindowShell.h>

#include "kp_cursor/host_cursor.h"
#include "kp_cursor/os_cursor.h"

namespace kp_coach::client {
class Client;
}
namespace kp_input::platform::macos::pointer {
class MacPointer;
}

namespace kestrove_player::input {

// The video of frame_width × frame_height fitted into a window of w × h points.
host_cursor::Region fit_region(double w, double h, double frame_width, double frame_height);

// What the host cursor takes of the input session's state.
struct CursorWinState {
  // The session's system-cursor control; none skips hiding and showing.
  kp_input::platform::macos::pointer::MacPointer* pointer = nullptr;
  // The window shows the coach's cursor icon.
  bool* coach_icon_set = nullptr;
  const kp_coach::client::Client* coach = nullptr;
  // Records a moved pointer (window points) as the session's pointer position and warp target.
  std::function<void(double x, double y)> warped;
};

class CursorWin final : public host_cursor::CursorWindow<std::shared_ptr<NSCursor>> {
public:
  CursorWin(const macsim::shell::Window& window, std::int32_t frame_width, std::int32_t frame_height,
            CursorWinState state, os_cursor::Os& os)
      : window_(window), frame_width_(frame_width), frame_height_(frame_height), state_(std::move(state)), os_(os) {}

  bool coach_owns_mouse() override;
  void coach_cursor() override;
  host_cursor::Region video_region() override;
  double backing_scale() override;
  std::optional<std::shared_ptr<NSCursor>> create_cursor(const cursor::Scaled& one_x,
                                                         const cursor::Scaled& high_density) override;
  void set_cursor(const std::optional<std::shared_ptr<NSCursor>>& native) override;
  void restore_default_icon() override;
  void show_system_cursor() override;
  void hide_system_cursor() override;
  void warp_mouse_in_window(double x, double y) override;

private:
  std::pair<double, double> points() const;

  const macsim::shell::Window& window_;
  std::int32_t frame_width_, frame_height_;
  CursorWinState state_;
  os_cursor::Os& os_;
};

} // namespace kestrove_player::input
