#pragma once
// The window's pointer helper: relative mode (the cursor detached from the mouse), hiding
// the cursor, confining it to a rectangle of the window, where the pointer is in the window,
// and the global hot keys. Main thread only; `release` (also run when it goes) undoes all.

#include "kp_input/handler.h"
#include "kp_input/mouse.h"

#include <memory>
#include <optional>
#include <utility>

class NSView;

namespace kp_input::platform::macos::pointer {

inline constexpr std::string_view log_target = "kp_input::platform::macos::pointer";

class MacPointer {
public:
  MacPointer(std::shared_ptr<NSView> view, handler::Logger logger = {});
  ~MacPointer();
  MacPointer(const MacPointer&) = delete;
  MacPointer& operator=(const MacPointer&) = delete;

  // False (state unchanged, a warning logged) when the window system refuses.
  bool set_relative_mouse_mode(bool on);
  void show_cursor(bool show);
  // Window points with the origin at the top left; none lets the cursor go.
  void set_mouse_rect(const std::optional<mouse::VideoRect>& rect);
  // The pointer in window points from the content's top left, rounded down.
  std::pair<std::int32_t, std::int32_t> global_mouse_in_window() const;
  // Sets the global hot-key mode when it differs from the remembered one.
  void set_hot_keys_disabled(bool disabled);
  void release();

  bool relative() const { return relative_; }
  bool cursor_hidden() const { return cursor_hidden_; }
  bool hot_keys_disabled() const { return hot_keys_disabled_; }

private:
  void log_warn(std::string_view line) const;

  std::shared_ptr<NSView> view_;
  handler::Logger logger_;
  bool relative_ = false;
  bool cursor_hidden_ = false;
  bool hot_keys_disabled_ = false;
};

} // namespace kp_input::platform::macos::pointer
