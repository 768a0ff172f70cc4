#include "kp_window/window_events.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include <utf8/utf8.h>

#include "input_common.h"
#include "kp_input/platform/macos/pointer.h"
#include "kp_input/window_input.h"

namespace kestrove_player::input {

namespace shell = macsim::shell;
namespace we = shell::window_event;
namespace ev = gs_input::stream;
using kp_input::mouse::MouseMotion;
using kp_input::touch::FingerEvent;

namespace {

// Index: macOS virtual key code; value: scan code (USB HID usage), 0 for none.
constexpr std::array<std::uint8_t, 128> scan_codes = {
    4,   22,  7,   9,   11,  10,  29,  27,  6,   25,  100, 5,   20,  26,  8,   21,  //
    28,  23,  30,  31,  32,  33,  35,  34,  46,  38,  36,  45,  37,  39,  48,  18,  //
    24,  47,  12,  19,  40,  15,  13,  52,  14,  51,  49,  54,  56,  17,  16,  55,  //
    43,  44,  53,  42,  88,  41,  231, 227, 225, 57,  226, 224, 229, 230, 228, 231, //
    108, 99,  0,   85,  0,   87,  0,   83,  128, 129, 127, 84,  88,  0,   86,  109, //
    110, 103, 98,  89,  90,  91,  92,  93,  94,  95,  0,   96,  97,  137, 135, 140, //
    62,  63,  64,  60,  65,  66,  145, 68,  144, 70,  107, 71,  0,   67,  101, 69,  //
    0,   72,  73,  74,  75,  76,  61,  77,  59,  78,  58,  80,  79,  81,  82,  102};

constexpr std::uint32_t iso_a = 0x32, iso_b = 0x0A;

constexpr std::uint16_t caps_lock = 57, scroll_lock = 71, num_lock = 83;
constexpr std::uint16_t first_modifier = 224, last_modifier = 231;

// Modifier keys in the order they are looked at: the shell's bit, the scan code, the mask bit.
struct ModifierKey {
  std::uint32_t shell_bit;
  bool right;
  std::uint16_t scan_code;
  std::uint16_t mask;
};
constexpr std::array<ModifierKey, 8> modifier_keys = {{
    {0x4, false, 225, 0x0001},
    {0x20, false, 224, 0x0040},
    {0x100, false, 226, 0x0100},
    {0x800, false, 227, 0x0400},
    {0x4, true, 229, 0x0002},
    {0x20, true, 228, 0x0080},
    {0x100, true, 230, 0x0200},
    {0x800, true, 231, 0x0800},
}};

// The shell's button numbers (1 left, 2 middle, 3 right, 4 back, 5 forward, then others) as
// the handler's toolkit indices (0 left, 1 right, 2 middle, 3 back, 4 forward, n others).
std::uint32_t toolkit_button(std::uint8_t b) {
  switch (b) {
  case 1: return 0;
  case 2: return 2;
  case 3: return 1;
  default: return b >= 4 ? b - 1u : b;
  }
}

std::int32_t nearest(double v) { return std::int32_t(std::lround(v)); }

float distance(float ax, float ay, float bx, float by) { return std::hypot(ax - bx, ay - by); }

} // namespace

std::uint16_t scan_code_of_virtual_key(std::uint32_t vk, bool iso) {
  if (iso && (vk == iso_a || vk == iso_b)) vk = 60 - vk;
  return vk < scan_codes.size() ? scan_codes[vk] : 0;
}

std::optional<std::uint32_t> virtual_key_of_scan_code(std::uint16_t scan_code, bool iso) {
  if (scan_code == 0) return std::nullopt;
  for (std::uint32_t vk = 0; vk < scan_codes.size(); ++vk) {
    if (scan_codes[vk] != scan_code) continue;
    if (iso && (vk == iso_a || vk == iso_b)) return 60 - vk;
    return vk;
  }
  return std::nullopt;
}

std::uint16_t crc16_x25(std::uint64_t value) {
  std::uint16_t crc = 0xFFFF;
  for (int i = 0; i < 8; ++i) {
    crc ^= std::uint8_t(value >> (8 * i));
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0x8408) : std::uint16_t(crc >> 1);
  }
  return std::uint16_t(crc ^ 0xFFFF);
}

WindowEvents::WindowEvents(double scale_factor) : scale_(scale_factor) {
  if (!(scale_ > 0) || !std::isfinite(scale_)) std::abort(); // the shell's fault
}

bool WindowEvents::captured(const Context& c) const {
  return (c.platform.mac_pointer && c.platform.mac_pointer->relative()) || c.handler.capture_active();
}

void WindowEvents::share_window_size(Context& c) const {
  const auto [w, h] = c.window.inner_size();
  const double s = c.window.scale_factor();
  c.platform.content_width = nearest(w / s);
  c.platform.content_height = nearest(h / s);
  if (c.pointer) {
    c.pointer->width.store(c.platform.content_width, std::memory_order_relaxed);
    c.pointer->height.store(c.platform.content_height, std::memory_order_relaxed);
  }
}

void WindowEvents::flush(Context& c) {
  if (motions_.empty()) return;
  c.platform.pointer_x = last_x_;
  c.platform.pointer_y = last_y_;
  c.handler.handle_mouse_motion_event(c.platform, motions_);
  motions_.clear();
}

void WindowEvents::clear_held() {
  keys_ = {};
  held_buttons_ = 0;
  motions_.clear();
}

void WindowEvents::event(Context& c, const shell::WindowEvent& e) {
  bool resized_now = false;
  // Before the flush.
  if (const auto* m = std::get_if<we::CursorMoved>(&e)) {
    cursor_moved(c, m->x, m->y);
  } else if (std::holds_alternative<we::CursorEntered>(e)) {
    if (c.pointer) c.pointer->inside.store(true, std::memory_order_relaxed);
    if (c.reassert_cursor) c.reassert_cursor();
  } else if (std::holds_alternative<we::CursorLeft>(e)) {
    if (c.pointer) c.pointer->inside.store(false, std::memory_order_relaxed);
    if (const auto& coach = c.platform.parts().coach; coach && coach->client) {
      coach->client->mouse_leave();
      coach->wake();
    }
  } else if (const auto* f = std::get_if<we::Focused>(&e)) {
    c.platform.has_focus = f->focused;
  } else if (std::holds_alternative<we::Resized>(e) || std::holds_alternative<we::ScaleFactorChanged>(e)) {
    share_window_size(c);
  }

  if (!std::holds_alternative<we::CursorMoved>(e)) flush(c);

  if (const auto* r = std::get_if<we::Resized>(&e)) {
    resized(c, r->width, r->height);
    resized_now = true;
  } else if (const auto* s = std::get_if<we::ScaleFactorChanged>(&e)) {
    if (!(s->scale_factor > 0) || !std::isfinite(s->scale_factor)) std::abort(); // the shell's fault
    scale_ = s->scale_factor;
    c.platform.scale_factor = scale_;
  } else if (const auto* f = std::get_if<we::Focused>(&e)) {
    focused(c, f->focused);
  } else if (const auto* k = std::get_if<we::KeyboardInput>(&e)) {
    key(c, *k);
  } else if (const auto* m = std::get_if<we::ModifiersChanged>(&e)) {
    modifiers_changed(c, m->modifiers, m->left, m->right);
  } else if (const auto* b = std::get_if<we::MouseButton>(&e)) {
    button(c, b->button, b->pressed);
  } else if (const auto* w = std::get_if<we::MouseWheel>(&e)) {
    wheel(c, *w);
  } else if (const auto* t = std::get_if<we::Touch>(&e)) {
    touch(c, *t);
  }

  // The common end.
  if (resized_now) {
    c.handler.update_pointer_region_lock(c.platform);
    c.platform.cursor_changed = true;
  }
  c.platform.pointer_x = double(nearest(last_x_));
  c.platform.pointer_y = double(nearest(last_y_));
  c.platform.mouse_buttons = held_buttons_;
  if (c.platform.cursor_changed) {
    c.platform.cursor_changed = false;
    if (c.update_host_cursor) c.update_host_cursor();
  }
}

void WindowEvents::resized(Context&, std::uint32_t w, std::uint32_t h) {
  width_ = w;
  height_ = h;
}

void WindowEvents::focused(Context& c, bool gained) {
  if (gained) return;
  for (const auto& release : keys_.reset()) c.handler.handle_key_event(c.platform, release);
  if (!c.window.is_fullscreen() && !c.handler.config().absolute_mouse_mode) c.handler.set_capture_active(c.platform, false);
  c.handler.release_held_keys(c.platform);
}

void WindowEvents::key(Context& c, const we::KeyboardInput& k) {
  const auto vk = virtual_key_of_scan_code(std::uint16_t(std::min<std::uint32_t>(k.scancode, 0xFFFF)), c.iso_keyboard);
  if (!vk || *vk >= 128) return;
  const std::uint16_t scan = scan_code_of_virtual_key(*vk, c.iso_keyboard);
  if (scan == 0 || (scan >= first_modifier && scan <= last_modifier)) return;
  std::uint32_t code;
  bool repeat = false;
  if (k.pressed) {
    kp_input::window_input::LogicalKey logical;
    if (k.key_code != 0 && !(k.key_code & kp_input::window_input::scancode_bit)) {
      logical.text.emplace();
      utf8::append(*logical.text, k.key_code);
    }
    code = kp_input::window_input::layout_keycode(logical, scan);
    repeat = keys_.is_down(scan);
    if (!repeat) {
      if (scan == caps_lock) keys_.modifiers ^= kp_input::window_input::modifier::caps_lock;
      if (scan == scroll_lock) keys_.modifiers ^= kp_input::window_input::modifier::scroll_lock;
      if (scan == num_lock) keys_.modifiers ^= kp_input::window_input::modifier::num_lock;
    }
    keys_.press(scan, code);
    codes_[scan] = code;
  } else {
    if (!keys_.is_down(scan)) return;
    keys_.release(scan);
    code = codes_[scan];
  }
  c.handler.handle_key_event(c.platform, {code, scan, keys_.modifiers, k.pressed, repeat});
}

void WindowEvents::modifiers_changed(Context& c, std::uint32_t state, std::uint32_t left, std::uint32_t right) {
  for (const auto& m : modifier_keys) {
    const bool on = (state & m.shell_bit) != 0;
    const bool named = ((m.right ? right : left) & m.shell_bit) != 0;
    const bool neither = ((left | right) & m.shell_bit) == 0;
    const bool down = on && (named || neither);
    const std::uint32_t code = kp_input::window_input::scancode_bit | m.scan_code;
    if (down) {
      const bool repeat = keys_.is_down(m.scan_code);
      keys_.press(m.scan_code, code);
      codes_[m.scan_code] = code;
      keys_.modifiers |= m.mask;
      c.handler.handle_key_event(c.platform, {code, m.scan_code, keys_.modifiers, true, repeat});
    } else if (keys_.is_down(m.scan_code)) {
      keys_.release(m.scan_code);
      keys_.modifiers &= std::uint16_t(~m.mask);
      c.handler.handle_key_event(c.platform, {codes_[m.scan_code], m.scan_code, keys_.modifiers, false, false});
    }
  }
}

void WindowEvents::cursor_moved(Context& c, double x, double y) {
  const double now_scale = c.window.scale_factor();
  if (c.pointer) {
    c.pointer->x.store(nearest(x / now_scale), std::memory_order_relaxed);
    c.pointer->y.store(nearest(y / now_scale), std::memory_order_relaxed);
  }
  if (c.reassert_cursor) c.reassert_cursor();
  last_x_ = x / scale_;
  last_y_ = y / scale_;
  motions_.push_back(MouseMotion{nearest(last_x_), nearest(last_y_), 0, 0});
}

void WindowEvents::button(Context& c, std::uint8_t shell_button, bool pressed) {
  const std::uint32_t tk = toolkit_button(shell_button);
  const std::uint8_t n = kp_input::mouse::host_button(tk);
  if (n <= 32) {
    const std::uint32_t bit = 1u << (n - 1);
    if (pressed == ((held_buttons_ & bit) != 0)) return;
    held_buttons_ ^= bit;
  }
  const bool was_captured = captured(c);
  c.platform.pointer_x = double(nearest(last_x_));
  c.platform.pointer_y = double(nearest(last_y_));
  // The handler offers the left button to the coach, drops what the coach owns, and sends what
  // a captured pointer clicks.
  c.handler.handle_mouse_button_event(c.platform, tk, pressed);
  const auto& coach = c.platform.parts().coach;
  if (coach && coach->client && coach->client->owns_mouse()) return;
  // The click that captures: its release over the video turns capture on and is not sent.
  if (!was_captured && n == 1 && !pressed &&
      c.handler.is_mouse_in_video_region(c.platform, nearest(last_x_), nearest(last_y_)))
    c.handler.set_capture_active(c.platform, true);
}

void WindowEvents::wheel(Context& c, const we::MouseWheel& w) {
  c.platform.pointer_x = double(nearest(last_x_));
  c.platform.pointer_y = double(nearest(last_y_));
  c.handler.handle_mouse_wheel_event(c.platform, {w.dx, w.dy, true});
}

void WindowEvents::touch(Context& c, const we::Touch& t) {
  if (!touch_registered_) {
    touches_.add_device(1);
    touch_registered_ = true;
  }
  if (width_ == 0 || height_ == 0) return;
  const float x = float(t.x / width_), y = float(t.y / height_);
  const float force = t.force ? float(*t.force) : 1.0f;
  const auto phase = t.phase == we::Touch::started ? kp_input::touch::Phase::Started
                     : t.phase == we::Touch::moved ? kp_input::touch::Phase::Moved
                                                   : kp_input::touch::Phase::Ended;
  std::vector<FingerEvent> records;
  touches_.send_into(records, c.handler.now_ms(), 1, t.id + 1, phase, x, y, force);
  const std::int32_t ww = nearest(width_ / scale_), wh = nearest(height_ / scale_);
  touch_video_ = kp_input::mouse::video_rect(c.handler.config().stream_width, c.handler.config().stream_height, ww, wh);
  for (const auto& r : records) touch_record(c, r);
}

void WindowEvents::touch_record(Context& c, const FingerEvent& r) {
  const auto& v = touch_video_;
  const std::int32_t ww = nearest(width_ / scale_), wh = nearest(height_ / scale_);
  const auto inside_x = [&](float fx) { return std::min(std::max(std::int32_t(std::trunc(fx * ww)), v.x), v.x + v.width) - v.x; };
  const auto inside_y = [&](float fy) { return std::min(std::max(std::int32_t(std::trunc(fy * wh)), v.y), v.y + v.height) - v.y; };
  if (c.host_features & host_takes_touch) {
    gs_input::packet::Touch touch;
    touch.event_type = r.kind == FingerEvent::Down ? 1 : r.kind == FingerEvent::Up ? 2 : 3;
    touch.rotation = 0xFFFF;
    touch.pointer_id = r.finger_id <= 0xFFFFFFFFu ? std::uint32_t(r.finger_id) : crc16_x25(r.finger_id);
    touch.x = v.width > 0 ? float(inside_x(r.x)) / float(v.width) : 0;
    touch.y = v.height > 0 ? float(inside_y(r.y)) / float(v.height) : 0;
    touch.pressure_or_distance = r.pressure;
    c.platform.send(ev::TouchEvent{touch});
    return;
  }
  // One finger drives the mouse.
  if (r.kind == FingerEvent::Down) {
    const auto& devices = touches_.devices();
    if (!devices.empty() && devices.front().fingers.size() >= 2) return;
  } else if (!last_down_ || last_down_->finger != r.finger_id) {
    return;
  }
  if (last_down_ && distance(r.x, r.y, last_down_->x, last_down_->y) > 0.01f) cancel_long_press(c);
  const bool quick_second_tap = r.kind == FingerEvent::Down && last_up_ && r.timestamp - last_up_->time <= 250 &&
                                distance(r.x, r.y, last_up_->x, last_up_->y) <= 0.025f;
  if (!quick_second_tap) {
    c.platform.send(ev::MousePositionEvent{std::int16_t(inside_x(r.x)), std::int16_t(inside_y(r.y)),
                                           std::int16_t(v.width), std::int16_t(v.height)});
  }
  if (r.kind == FingerEvent::Down) {
    last_down_ = TouchRecord{r.finger_id, r.timestamp, r.x, r.y};
    cancel_long_press(c);
    long_press_ = c.handler.add_timer(c.handler.now_ms(), 650, long_press_timer, 0);
    c.platform.send(ev::MouseButtonEvent{1, 0});
  } else if (r.kind == FingerEvent::Up) {
    last_up_ = TouchRecord{r.finger_id, r.timestamp, r.x, r.y};
    cancel_long_press(c);
    c.platform.send(ev::MouseButtonEvent{1, 1});
    c.platform.send(ev::MouseButtonEvent{3, 1});
  }
}

void WindowEvents::cancel_long_press(Context& c) {
  if (long_press_) c.handler.remove_timer(*long_press_);
  long_press_.reset();
}

void WindowEvents::long_press(Context& c) {
  long_press_.reset();
  c.platform.send(ev::MouseButtonEvent{1, 1});
  c.platform.send(ev::MouseButtonEvent{3, 0});
}

} // namespace kestrove_player::input
