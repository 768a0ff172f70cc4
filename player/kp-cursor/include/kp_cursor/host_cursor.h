#pragma once
// Bringing the window's cursor in line with the host cursor: the host's shape sized for the
// picture as a native cursor while the pointer is over the video and the player draws it,
// else the arrow, with the system cursor hidden or shown as the mouse mode wants. Generic
// over the native cursor type so the rules run without a window system.

#include <cstdint>
#include <cstdio>
#include <optional>

#include "kp_cursor/client.h"
#include "kp_cursor/scale.h"

namespace kestrove_player::host_cursor {

struct Region {
  double x = 0, y = 0, width = 0, height = 0; // logical points
};

// The window side. Main thread only.
template <typename Native> class CursorWindow {
public:
  virtual ~CursorWindow() = default;
  virtual bool coach_owns_mouse() = 0;
  // The cursor while a coach tool has the mouse.
  virtual void coach_cursor() = 0;
  virtual Region video_region() = 0;
  // Pixels per point of the window, rounded; 1 when not above 1.
  virtual double backing_scale() = 0;
  virtual std::optional<Native> create_cursor(const cursor::Scaled& one_x, const cursor::Scaled& high_density) = 0;
  // The native cursor on the window, or the arrow for nothing.
  virtual void set_cursor(const std::optional<Native>& native) = 0;
  // The window's default cursor icon back, when the coach's icon is on it.
  virtual void restore_default_icon() = 0;
  // The system cursor; both do nothing without system-cursor control.
  virtual void show_system_cursor() = 0;
  virtual void hide_system_cursor() = 0;
  virtual void warp_mouse_in_window(double x, double y) = 0;
};

template <typename Native> class HostCursor {
public:
  void apply_cursor_over_video(CursorWindow<Native>& win, cursor::Client& client, double frame_width,
                               bool pointer_over_video, bool show_local_mouse) {
    if (win.coach_owns_mouse()) {
      win.coach_cursor();
      set_ = false;
      win.show_system_cursor();
      return;
    }
    win.restore_default_icon();
    const auto shown = client.presentation();
    if (pointer_over_video && shown && shown->known && frame_width > 0 && show_shape(win, *shown, frame_width)) {
      if (!set_) {
        win.set_cursor(native_);
        set_ = true;
      }
      win.show_system_cursor();
      return;
    }
    if (set_) {
      win.set_cursor(std::nullopt);
      set_ = false;
    }
    if (pointer_over_video && !show_local_mouse) win.hide_system_cursor();
    else win.show_system_cursor();
  }

  bool cursor_set() const { return set_; }
  const std::optional<Native>& native() const { return native_; }
  // Forgets the native cursor (the window went back to the arrow without us).
  void reset() {
    native_.reset();
    set_ = false;
  }

private:
  // False when no native cursor exists for it (none could be made, none was made before).
  bool show_shape(CursorWindow<Native>& win, const cursor::Presentation& shown, double frame_width) {
    const Region region = win.video_region();
    const double backing = win.backing_scale();
    const double video_scale = region.width / frame_width;
    const cursor::Scaled one = cursor::scaled_shape(*shown.shape, shown.scale, video_scale, 1);
    const cursor::Scaled high = backing > 1 ? cursor::scaled_shape(*shown.shape, shown.scale, video_scale, backing) : one;
    if (!native_ || shown.shape->id != shape_id_ || one.width != width_ || one.height != height_ ||
        high.width != high_width_) {
      auto made = win.create_cursor(one, high);
      if (made) {
        if (set_) win.set_cursor(made);
        native_ = std::move(made);
        shape_id_ = shown.shape->id;
        width_ = one.width;
        height_ = one.height;
        high_width_ = high.width;
      } else {
        std::fprintf(stderr, "kestrove-player: host cursor %ux%u could not be created\n", one.width, one.height);
        std::fflush(stderr);
        if (!native_) return false;
      }
    }
    return true;
  }

  std::optional<Native> native_;
  std::uint32_t shape_id_ = 0, width_ = 0, height_ = 0, high_width_ = 0;
  bool set_ = false;
};

} // namespace kestrove_player::host_cursor
