// The pointer half of the input handler: motion, buttons and wheel to the host in relative or
// absolute mode, pointer capture, the confinement to the video and the coach overlay's share.
#include "kp_input/handler.h"
#include "kp_input/platform/macos/pointer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kp_input::handler {

namespace ev = gs_input::stream;

namespace {

std::int16_t to_i16(std::int64_t v) {
  return std::int16_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int16_t>::min(),
                                               std::numeric_limits<std::int16_t>::max()));
}

bool relative_active(const Platform& platform) {
  return platform.mac_pointer && platform.mac_pointer->relative();
}

} // namespace

bool InputHandler::pointer_captured(const Platform& platform) const {
  return relative_active(platform) || capture_active_;
}

mouse::VideoRect InputHandler::video_rect_of(const Platform& platform) const {
  return mouse::video_rect(config_.stream_width, config_.stream_height, platform.content_width,
                           platform.content_height);
}

bool InputHandler::is_mouse_in_video_region(const Platform& platform, std::int32_t x, std::int32_t y,
                                            std::int32_t w, std::int32_t h) const {
  if (w == -1 || h == -1) {
    w = platform.content_width;
    h = platform.content_height;
  }
  return mouse::video_rect(config_.stream_width, config_.stream_height, w, h).contains(x, y);
}

void InputHandler::handle_mouse_motion_event(Platform& platform,
                                             std::span<const mouse::MouseMotion> batch) {
  if (batch.empty()) {
    return;
  }
  const mouse::MouseMotion& last = batch.back();
  if (platform.coach && platform.coach->owns_mouse()) {
    platform.coach_mouse_motion(float(last.x), float(last.y));
    return;
  }
  if (!pointer_captured(platform)) {
    return;
  }
  if (!config_.absolute_mouse_mode) {
    std::int64_t dx = 0, dy = 0;
    for (const auto& m : batch) {
      dx += m.dx;
      dy += m.dy;
    }
    platform.send(ev::MouseMoveEvent{to_i16(dx), to_i16(dy)});
    return;
  }
  const mouse::VideoRect r = video_rect_of(platform);
  const bool inside = r.contains(last.x, last.y);
  const std::int32_t x = std::clamp(last.x - r.x, 0, std::max(r.width, 0));
  const std::int32_t y = std::clamp(last.y - r.y, 0, std::max(r.height, 0));
  if (platform.mouse_buttons == 0) {
    dragging_outside_video_ = false;
  }
  if (inside || pointer_in_video_ || dragging_outside_video_) {
    platform.send(ev::MousePositionEvent{to_i16(x), to_i16(y), to_i16(r.width), to_i16(r.height)});
  }
  if (inside) {
    if (r.width >= 1 && r.height >= 1) {
      platform.cursor_pointer(float(x) / float(r.width), float(y) / float(r.height));
    } else {
      platform.clear_cursor_pointer();
    }
    if (!pointer_in_video_) {
      platform.host_cursor_over_video(true, show_cursor_);
    }
  } else {
    platform.clear_cursor_pointer();
    if (pointer_in_video_) {
      platform.host_cursor_over_video(false, show_cursor_);
      if (platform.mouse_buttons != 0) {
        dragging_outside_video_ = true; // positions keep flowing, clamped, until release
      }
    }
  }
  pointer_in_video_ = inside;
}

void InputHandler::handle_mouse_button_event(Platform& platform, std::uint32_t toolkit_button,
                                             bool pressed) {
  std::uint8_t button = mouse::host_button(toolkit_button);
  if (button <= 32) {
    const std::uint32_t bit = 1u << (button - 1);
    if (pressed == ((platform.mouse_buttons & bit) != 0)) {
      return;
    }
    platform.mouse_buttons ^= bit;
  }
  if (button == 1 && platform.coach_mouse_button(pressed, float(std::round(platform.pointer_x)),
                                                 float(std::round(platform.pointer_y)))) {
    return;
  }
  if (platform.coach && platform.coach->owns_mouse()) {
    return;
  }
  if (!pointer_captured(platform)) {
    return;
  }
  if (config_.absolute_mouse_mode && pressed &&
      !is_mouse_in_video_region(platform, std::int32_t(platform.pointer_x),
                                std::int32_t(platform.pointer_y))) {
    return; // a click beside the video is the window's; its release still goes out
  }
  if (config_.swap_mouse_buttons && (button == 1 || button == 3)) {
    button = button == 1 ? 3 : 1;
  }
  if (button > 5) {
    log(Level::Info, "Unhandled button event: " + std::to_string(button));
    return;
  }
  platform.send(ev::MouseButtonEvent{button, std::uint8_t(pressed ? 0 : 1)});
}

void InputHandler::handle_mouse_wheel_event(Platform& platform, const mouse::WheelDelta& delta) {
  if (platform.coach && platform.coach->owns_mouse()) {
    return;
  }
  if (!pointer_captured(platform)) {
    return;
  }
  if (config_.absolute_mouse_mode &&
      !is_mouse_in_video_region(platform, std::int32_t(platform.pointer_x),
                                std::int32_t(platform.pointer_y))) {
    return;
  }
  const mouse::Scroll s =
      mouse::wheel_scroll(delta, platform.scale_factor, config_.reverse_scroll_direction);
  if (s.vertical) {
    platform.send(ev::ScrollEvent{*s.vertical});
  }
  if (s.horizontal) {
    platform.send(ev::HScrollEvent{*s.horizontal});
  }
}

void InputHandler::set_capture_active(Platform& platform, bool on) {
  auto* pointer = platform.mac_pointer;
  if (on) {
    bool relative = false;
    if (!config_.absolute_mouse_mode) {
      if (pointer) {
        relative = pointer->set_relative_mouse_mode(true);
        platform.relative_mode = pointer->relative();
      } else {
        platform.relative_mode = false;
      }
    }
    if (!relative) {
      if (pointer) {
        pointer->show_cursor(show_cursor_);
      }
      capture_active_ = true;
      if (config_.absolute_mouse_mode) {
        std::pair<std::int32_t, std::int32_t> at{std::int32_t(platform.pointer_x),
                                                 std::int32_t(platform.pointer_y)};
        if (pointer) {
          at = pointer->global_mouse_in_window();
        }
        if (is_mouse_in_video_region(platform, at.first, at.second)) {
          const mouse::MouseMotion here{at.first, at.second, 0, 0};
          handle_mouse_motion_event(platform, std::span{&here, 1});
        }
      }
    }
  } else if (capture_active_) {
    if (pointer && pointer->cursor_hidden()) {
      pointer->show_cursor(true);
    }
    capture_active_ = false;
  } else if (pointer) {
    pointer->set_relative_mouse_mode(false);
    platform.relative_mode = pointer->relative();
  } else {
    platform.relative_mode = false;
  }

  update_pointer_region_lock(platform);

  const bool captured = pointer_captured(platform);
  const auto mode = config_.capture_system_keys;
  const bool grab = mode != 0 && captured && (mode != 1 || platform.is_fullscreen());
  platform.system_keys_captured = grab;
  if (pointer) {
    pointer->set_hot_keys_disabled(grab);
  }
  keyboard_grab_active_ = grab;

  bool client_draws = false;
  if (platform.coach) {
    if (config_.absolute_mouse_mode) {
      platform.coach->set_relative_capture(false);
      client_draws = captured && !platform.coach->owns_mouse();
    } else {
      platform.coach->set_relative_capture(captured);
    }
  } else {
    client_draws = config_.absolute_mouse_mode && captured;
  }
  platform.set_client_draws(client_draws);
  platform.cursor_changed = true;
}

void InputHandler::update_pointer_region_lock(Platform& platform) {
  auto* pointer = platform.mac_pointer;
  if (relative_active(platform)) {
    return; // the cursor is detached anyway
  }
  if (!region_lock_set_by_user_) {
    if (platform.is_fullscreen()) {
      pointer_region_lock_ = platform.is_exclusive_fullscreen() || platform.displays_at_start == 1;
    } else {
      pointer_region_lock_ = false;
    }
  }
  if (!pointer) {
    return;
  }
  if (!capture_active_ || !pointer_region_lock_) {
    pointer->set_mouse_rect(std::nullopt);
  } else {
    pointer->set_mouse_rect(video_rect_of(platform));
  }
}

void InputHandler::toggle_keyboard_grab(Platform& platform) {
  auto* pointer = platform.mac_pointer;
  if (system_keys_captured(platform)) {
    config_.capture_system_keys = 0;
    platform.system_keys_captured = false;
    if (pointer) {
      pointer->set_hot_keys_disabled(false);
    }
    keyboard_grab_active_ = false;
    return;
  }
  config_.capture_system_keys = 2;
  const bool grab = relative_active(platform) || capture_active_;
  platform.system_keys_captured = grab;
  if (pointer) {
    pointer->set_hot_keys_disabled(grab);
  }
  keyboard_grab_active_ = grab;
}

void InputHandler::toggle_show_cursor(Platform& platform) {
  auto* pointer = platform.mac_pointer;
  if (pointer && pointer->relative()) {
    log(Level::Warn, "Cursor can only be shown in remote desktop mouse mode");
    return;
  }
  show_cursor_ = !show_cursor_;
  if (pointer) {
    pointer->show_cursor(show_cursor_);
  }
  platform.cursor_changed = true;
}

} // namespace kp_input::handler
