#include "kp_window/window_platform.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include <AppKit/NSPasteboard.h>

#include "input_common.h"

namespace kestrove_player::input {

namespace shell = macsim::shell;

namespace {

constexpr std::array<std::string_view, 14> kind_names = {
    "key",     "text",     "mouse_move",      "mouse_position", "mouse_button",   "scroll",         "hscroll",
    "touch",   "pen",      "gamepad",         "gamepad_arrival", "gamepad_touch", "gamepad_motion", "gamepad_battery"};

std::uint32_t frame_size(const std::atomic<std::int32_t>& size) {
  const std::int32_t v = size.load();
  return v > 0 ? static_cast<std::uint32_t>(v) : 0;
}

// The host time of the picture on screen, which the user's marks are made on.
std::uint64_t shown_stamp(const coach::CoachStream& c) { return c.shown_frame ? c.shown_frame->stamp.load() : 0; }

} // namespace

std::string_view event_kind_name(std::size_t kind) { return kind < kind_names.size() ? kind_names[kind] : ""; }

kp_coach::client::Layout coach_rects(std::uint32_t pw, std::uint32_t ph, double scale, std::int32_t fw, std::int32_t fh,
                                    bool fill) {
  const double s = scale > 0 ? scale : 1.0;
  float xa = 0, xb = 1, ya = 0, yb = 1;
  double x = 0, y = 0, w = pw, h = ph;
  if (pw != 0 && ph != 0 && fw > 0 && fh > 0) {
    if (fill) {
      const double a = std::max(double(pw) / fw, double(ph) / fh);
      const double visible_w = std::min(double(pw) / a / fw, 1.0), visible_h = std::min(double(ph) / a / fh, 1.0);
      xa = float((1 - visible_w) / 2);
      xb = float((1 - visible_w) / 2 + visible_w);
      ya = float((1 - visible_h) / 2);
      yb = float((1 - visible_h) / 2 + visible_h);
    } else {
      const auto full_h = std::uint32_t(std::ceil(float(pw) * float(fh) / float(fw)));
      if (ph < full_h) {
        const auto full_w = std::uint32_t(std::ceil(float(ph) * float(fw) / float(fh)));
        x = double((std::int64_t(pw) - std::int64_t(full_w)) / 2);
        w = full_w;
      } else {
        y = double((std::int64_t(ph) - std::int64_t(full_h)) / 2);
        h = full_h;
      }
    }
  }
  kp_coach::client::Layout r;
  r.visible = {x / s, y / s, w / s, h / s};
  const bool whole = xa == 0 && xb == 1 && ya == 0 && yb == 1;
  if (whole || xa >= xb || ya >= yb) {
    r.frame = r.visible;
  } else {
    r.frame.w = r.visible.w / double(xb - xa);
    r.frame.h = r.visible.h / double(yb - ya);
    r.frame.x = r.visible.x - r.frame.w * double(xa);
    r.frame.y = r.visible.y - r.frame.h * double(ya);
  }
  return r;
}

WindowPlatform::WindowPlatform(Parts parts) : parts_(std::move(parts)) {
  // The pointer rules ask the coach whether it owns the mouse before moves go to the game.
  if (parts_.coach) coach_link_ = kp_input::handler::coach_client(parts_.coach->client);
  coach = coach_link_.get();
}

bool WindowPlatform::is_fullscreen() { return parts_.window && parts_.window->is_fullscreen(); }

std::optional<std::string> WindowPlatform::clipboard_text() {
  auto text = NSPasteboard::generalPasteboard().stringForType(NSPasteboardTypeString);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

void WindowPlatform::cursor_pointer(float x, float y) {
  if (parts_.cursor_pointer) parts_.cursor_pointer(x, y);
}

void WindowPlatform::set_client_draws(bool draws) {
  if (parts_.client_draws) parts_.client_draws(draws);
}

void WindowPlatform::minimize_window() {
  if (parts_.window && !parts_.window->is_minimized()) parts_.window->minimize();
}

kp_coach::client::Layout WindowPlatform::rects() const {
  std::uint32_t pw = 0, ph = 0;
  double s = 1.0;
  if (parts_.window) {
    std::tie(pw, ph) = parts_.window->inner_size();
    s = parts_.window->scale_factor();
  }
  const auto& c = *parts_.coach;
  return coach_rects(pw, ph, s, c.frame_width.load(), c.frame_height.load(), c.fill.load());
}

bool WindowPlatform::coach_mouse_button(bool pressed, float x, float y) {
  if (!parts_.coach || !parts_.coach->client) return false;
  auto& c = *parts_.coach;
  const std::uint64_t now = parts_.now_ms ? parts_.now_ms() : 0;
  const auto r = rects();
  const auto fw = frame_size(c.frame_width), fh = frame_size(c.frame_height);
  const std::uint64_t stamp = shown_stamp(c);
  const bool taken =
      pressed ? c.client->mouse_down(r, fw, fh, x, y, stamp, now) : c.client->mouse_up(r, fw, fh, x, y, stamp, now);
  c.wake();
  return taken;
}

void WindowPlatform::coach_mouse_motion(float x, float y) {
  if (!parts_.coach || !parts_.coach->client) return;
  auto& c = *parts_.coach;
  c.client->mouse_move(rects(), frame_size(c.frame_width), frame_size(c.frame_height), x, y, shown_stamp(c),
                       parts_.now_ms ? parts_.now_ms() : 0);
  c.wake();
}

void WindowPlatform::send(const gs_input::stream::InputEvent& event) {
  const std::size_t kind = event.index();
  const std::uint8_t off_bit = kind < first_controller_kind ? inputs_off::mouse_and_keys : inputs_off::controller;
  if (inputs_off & off_bit) return;
  if (numbering) last_input_number = (last_input_number == 0 || last_input_number == 0xFFFFFFFFu) ? 1 : last_input_number + 1;
  const std::string_view name = event_kind_name(kind);
  if (auto it = counts.find(name); it != counts.end()) ++it->second;
  else counts.emplace(std::string(name), 1);
  if (parts_.target) parts_.target->send(event);
}

std::string WindowPlatform::counts_text() const {
  std::string out = "{";
  for (const auto& [name, count] : counts) {
    if (out.size() > 1) out += ", ";
    out += "\"" + name + "\": " + std::to_string(count);
  }
  return out + "}";
}

bool post_mouse(shell::Window& window, std::uint64_t type, double x, double y) {
  shell::SyntheticMouse m;
  m.x = x;
  m.y = y;
  switch (type) {
  case 1: m.kind = shell::SyntheticMouse::left_down; break;
  case 2: m.kind = shell::SyntheticMouse::left_up; break;
  case 5: m.kind = shell::SyntheticMouse::moved; break;
  case 6: m.kind = shell::SyntheticMouse::left_dragged; break;
  default: return false;
  }
  return window.post(m);
}

bool post_test_event(shell::Window& window, std::uint64_t type) {
  if (type != 10 && type != 11) return false;
  // The A key: USB usage 4, typing "a".
  return window.post(shell::SyntheticKey{4, 'a', type == 10});
}

std::function<void()> wake_wrapper(std::function<void()> wake) {
  if (!wake) return {};
  auto held = std::make_shared<const std::function<void()>>(std::move(wake));
  return [held] {
    const auto call = held;
    (*call)();
  };
}

} // namespace kestrove_player::input
