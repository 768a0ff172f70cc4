#include "kp_window/input_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include <kp_input/window_input.h>

#include <AppKit/NSPasteboard.h>
#include <AppKit/NSWindow.h>

#include "kp_tools/coach_stream.h"

namespace kestrove_player::input {

namespace kh = kp_input::handler;
namespace kg = kp_input::gamepad;
namespace ev = gs_input::stream;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::uint64_t longest_wait_ms = 1ull << 30;

std::uint64_t uptime_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

// The handler's lines: information and above on standard error, debug lines only when asked.
void log_line(kh::Level level, std::string_view target, std::string_view line) {
  if (level == kh::Level::Debug && !std::getenv("KESTROVE_PLAYER_DEBUG")) return;
  std::fprintf(stderr, "kestrove-player: %.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
               static_cast<int>(line.size()), line.data());
}

std::int32_t logical(std::uint32_t pixels, double scale) {
  return static_cast<std::int32_t>(std::lround(static_cast<double>(pixels) / scale));
}

} // namespace

const char* event_kind_name(const ev::InputEvent& event) {
  static constexpr const char* names[] = {"key",    "text",  "mouse_move", "mouse_position",
                                          "mouse_button", "scroll", "hscroll", "touch", "pen", "gamepad",
                                          "gamepad_arrival", "gamepad_touch", "gamepad_motion", "gamepad_battery"};
  return std::visit(
      [](const auto& e) -> const char* {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ev::KeyEvent>) return names[0];
        else if constexpr (std::is_same_v<T, ev::TextEvent>) return names[1];
        else if constexpr (std::is_same_v<T, ev::MouseMoveEvent>) return names[2];
        else if constexpr (std::is_same_v<T, ev::MousePositionEvent>) return names[3];
        else if constexpr (std::is_same_v<T, ev::MouseButtonEvent>) return names[4];
        else if constexpr (std::is_same_v<T, ev::ScrollEvent>) return names[5];
        else if constexpr (std::is_same_v<T, ev::HScrollEvent>) return names[6];
        else if constexpr (std::is_same_v<T, ev::TouchEvent>) return names[7];
        else if constexpr (std::is_same_v<T, ev::PenEvent>) return names[8];
        else if constexpr (std::is_same_v<T, ev::GamepadStateEvent>) return names[9];
        else if constexpr (std::is_same_v<T, ev::GamepadArrivalEvent>) return names[10];
        else if constexpr (std::is_same_v<T, ev::GamepadTouchEvent>) return names[11];
        else if constexpr (std::is_same_v<T, ev::GamepadMotionEvent>) return names[12];
        else return names[13];
      },
      event);
}

bool is_controller_event(const ev::InputEvent& event) {
  return std::holds_alternative<ev::GamepadStateEvent>(event) || std::holds_alternative<ev::GamepadArrivalEvent>(event) ||
         std::holds_alternative<ev::GamepadTouchEvent>(event) || std::holds_alternative<ev::GamepadMotionEvent>(event) ||
         std::holds_alternative<ev::GamepadBatteryEvent>(event);
}

std::string debug_line(const std::map<std::string, std::uint64_t>& counts, std::uint32_t last_number) {
  std::string out = "input: sent {";
  bool first = true;
  for (const auto& [name, count] : counts) { // std::map orders the names byte by byte
    if (!first) out += ", ";
    first = false;
    out += "\"" + name + "\": " + std::to_string(count);
  }
  return out + "}, last input number " + std::to_string(last_number);
}

void State::deliver(ev::InputEvent event) {
  const bool controller = is_controller_event(event);
  if ((controller && (inputs_off & 1)) || (!controller && (inputs_off & 2))) return;
  if (numbering) last_number = next_input_number(last_number);
  ++counts[event_kind_name(event)];
  if (target) target->send(std::move(event));
}

// The handler's view of the window for the session's life.
class InputSession::Platform final : public kh::Platform {
public:
  Platform(InputSession& session) : session_(session) {}
  void bind(macsim::shell::Window& window) { window_ = &window; }

  bool is_fullscreen() override { return window_ && window_->is_fullscreen(); }
  std::optional<std::string> clipboard_text() override {
    auto text = NSPasteboard::generalPasteboard().stringForType(NSPasteboardTypeString);
    if (!text || text->empty()) return std::nullopt;
    return text;
  }
  // The host cursor's local pointer report belongs to the cursor client.
  void cursor_pointer(float, float) override {}
  void minimize_window() override {}
  bool coach_mouse_button(bool, float, float) override { return false; }
  void coach_mouse_motion(float, float) override {}
  void send(const ev::InputEvent& event) override { session_.state_.deliver(event); }
  void set_client_draws(bool draws) override {
    if (session_.cursor_.cursor) session_.cursor_.cursor->set_client_draws(draws);
  }

private:
  InputSession& session_;
  macsim::shell::Window* window_ = nullptr;
};

InputSession::~InputSession() = default;

std::uint32_t InputSession::now_ms() const {
  const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - state_.start).count();
  return ms < 0 ? 0u : static_cast<std::uint32_t>(ms);
}

InputSession::Platform& InputSession::platform(macsim::shell::Window& window) {
  platform_->bind(window);
  platform_->has_focus = state_.has_focus;
  platform_->mouse_buttons = state_.held_buttons;
  platform_->pointer_x = last_x_;
  platform_->pointer_y = last_y_;
  platform_->scale_factor = scale_;
  platform_->content_width = logical(window_width_, scale_);
  platform_->content_height = logical(window_height_, scale_);
  platform_->mac_pointer = state_.pointer.get();
  platform_->displays_at_start = state_.display_count;
  return *platform_;
}

std::unique_ptr<InputSession> InputSession::start(macsim::shell::Window& window, const StreamInput& input,
                                                  std::uint32_t display_count, std::optional<Wake> wake,
                                                  TestEvents test_events) {
  std::unique_ptr<InputSession> s(new InputSession());
  s->state_.start = Clock::now();

  kh::Config config;
  config.stream_width = input.video_width;
  config.stream_height = input.video_height;
  config.multi_controller = true;
  config.window_combos = true;
  config.capture_system_keys = 0;
  config.absolute_touch_mode = true;
  config.background_gamepad_input = false;
  config = config.with_environment();
  config.absolute_mouse_mode = input.absolute_mouse;
  s->absolute_mouse_ = input.absolute_mouse;

  // The backend keeps a one-shot hold on the wake callback's target.
  std::function<void()> waker;
  if (wake && *wake) waker = [w = std::make_shared<Wake>(std::move(*wake))] { (*w)(); };
  s->backend_ = std::make_unique<kp_input::platform::macos::gamepad::GameControllerBackend>(
      config.background_gamepad_input, std::move(waker), log_line);
  const auto attached = static_cast<std::uint32_t>(s->backend_->attached_count());

  s->tests_ = TestSchedules::from_environment(s->state_.start);
  s->handler_ = std::make_unique<kh::InputHandler>(config, attached + (s->tests_.test_input() ? 1 : 0), log_line);
  s->handler_->set_clock([raw = s.get()] { return raw->now_ms(); });

  s->scale_ = window.scale_factor();
  if (!(s->scale_ > 0) || !std::isfinite(s->scale_)) std::abort(); // the shell's own fault
  const auto [w, h] = window.inner_size();
  s->state_.share = input.pointer ? input.pointer : std::make_shared<PointerShare>();
  s->state_.share->width.store(logical(w, s->scale_), std::memory_order_relaxed);
  s->state_.share->height.store(logical(h, s->scale_), std::memory_order_relaxed);

  // Focus follows the window's focus events from here on.
  s->state_.has_focus = true;
  if (auto ns = NSWindow::macsim_windowWithNativeHandle(window.native_handle())) {
    s->state_.pointer = std::make_unique<kp_input::platform::macos::pointer::MacPointer>(
        std::make_shared<NSView>(std::move(ns)), log_line);
  }
  s->state_.hot_keys_disabled = false;

  s->cursor_.cursor = input.cursor;
  s->cursor_.rtt_ms = input.rtt_ms;
  s->cursor_.video_width = input.video_width;
  s->cursor_.video_height = input.video_height;

  s->state_.target = input.target;
  s->state_.coach = input.coach;
  s->state_.tools = input.tools;
  s->state_.numbering = input.input_numbering;
  s->state_.host_features = input.host_features;
  s->state_.display_count = display_count;
  s->test_events_ = std::move(test_events);
  s->platform_ = std::make_unique<Platform>(*s);
  s->platform_->coach = nullptr;

  s->window_event(window, macsim::shell::window_event::Resized{w, h});
  if (window.is_fullscreen() || s->handler_->config().absolute_mouse_mode) {
    s->handler_->set_capture_active(s->platform(window), true);
    s->state_.share->captured.store(s->captured(), std::memory_order_relaxed);
  }
  if (s->cursor_.update_pending) {
    s->cursor_.update_pending = false;
    s->update_host_cursor(window, false);
  }
  return s;
}

bool InputSession::captured() const {
  return (state_.pointer && state_.pointer->relative()) || handler_->capture_active();
}

void InputSession::flush_motions(macsim::shell::Window& window) {
  if (motions_.empty()) return;
  auto batch = std::move(motions_);
  motions_.clear();
  handler_->handle_mouse_motion_event(platform(window), batch);
}

void InputSession::window_event(macsim::shell::Window& window, const macsim::shell::WindowEvent& event) {
  namespace we = macsim::shell::window_event;
  auto share_size = [&](std::uint32_t w, std::uint32_t h, double scale) {
    state_.share->width.store(logical(w, scale), std::memory_order_relaxed);
    state_.share->height.store(logical(h, scale), std::memory_order_relaxed);
  };
  bool resized = false;
  if (const auto* r = std::get_if<we::Resized>(&event)) {
    share_size(r->width, r->height, window.scale_factor());
    window_width_ = r->width;
    window_height_ = r->height;
    resized = true;
  } else if (const auto* f = std::get_if<we::ScaleFactorChanged>(&event)) {
    const auto [w, h] = window.inner_size();
    share_size(w, h, f->scale_factor);
    if (!(f->scale_factor > 0) || !std::isfinite(f->scale_factor)) std::abort();
    scale_ = f->scale_factor;
  } else if (const auto* fo = std::get_if<we::Focused>(&event)) {
    state_.has_focus = fo->focused;
  }
  if (!std::holds_alternative<we::CursorMoved>(event)) flush_motions(window);
  if (resized) {
    handler_->update_pointer_region_lock(platform(window));
    cursor_.update_pending = true;
  }
  state_.pointer_x = static_cast<std::int32_t>(std::lround(last_x_));
  state_.pointer_y = static_cast<std::int32_t>(std::lround(last_y_));
  state_.held_buttons = window_buttons_;
  if (cursor_.update_pending) {
    cursor_.update_pending = false;
    update_host_cursor(window, false);
  }
}

void InputSession::run_due_timers(macsim::shell::Window& window) {
  while (auto timer = handler_->take_due_timer(now_ms())) {
    if (timer->kind == 0) {
      handler_->fire_timer(platform(window), *timer);
    } else if (timer->kind == 1) {
      // A touch held still: the left press becomes a right one.
      state_.deliver(ev::MouseButtonEvent{1, 1});
      state_.deliver(ev::MouseButtonEvent{3, 0});
    }
  }
}

void InputSession::mark_if_changed() {
  if (state_.numbering && state_.last_number != state_.last_marked) {
    state_.last_marked = state_.last_number;
    if (state_.target) state_.target->mark(state_.last_number);
  }
}

InputSession::Pumped InputSession::pump(macsim::shell::Window& window) {
  flush_motions(window);
  backend_->poll(*handler_, platform(window));
  const Instant now = Clock::now();
  {
    const auto [pw, ph] = window.inner_size();
    tests_.pump(now, *handler_, platform(window), logical(pw, scale_), logical(ph, scale_), test_events_);
  }
  run_due_timers(window);
  mark_if_changed();
  if (cursor_.update_pending) {
    cursor_.update_pending = false;
    update_host_cursor(window, false);
  }
  if (cursor_.warp_retry_pending && uptime_ms() >= cursor_.warp_retry_ms) update_host_cursor(window, true);

  Pumped out;
  out.actions = std::move(platform_->actions);
  platform_->actions.clear();
  auto earliest = [&](Instant t) { out.next = out.next ? std::min(*out.next, t) : t; };
  const Instant after = Clock::now();
  if (auto deadline = handler_->earliest_deadline()) {
    const std::uint32_t at = now_ms();
    const std::uint64_t wait = *deadline > at ? std::min<std::uint64_t>(*deadline - at, longest_wait_ms) : 0;
    earliest(after + milliseconds(wait));
  }
  if (backend_->has_pads()) earliest(after + milliseconds(2));
  if (auto next = tests_.next()) earliest(*next);
  if (cursor_.warp_retry_pending) {
    const std::uint64_t up = uptime_ms();
    earliest(after + milliseconds(cursor_.warp_retry_ms > up ? cursor_.warp_retry_ms - up : 0));
  }
  return out;
}

void InputSession::send_button_releases(macsim::shell::Window& window) {
  (void)window;
  for (std::uint8_t b = 1; b <= 5; ++b) {
    if (state_.held_buttons & (1u << (b - 1))) state_.deliver(ev::MouseButtonEvent{b, 1});
  }
}

void InputSession::stop(std::unique_ptr<InputSession> s, macsim::shell::Window& window) {
  if (!s) return;
  auto& p = s->platform(window);
  s->handler_->set_capture_active(p, false);
  s->handler_->release_held_keys(p);
  s->handler_->clear_timers();
  s->mark_if_changed();
  s->cursor_.warp_retry_pending = false;
  if (s->cursor_.cursor) {
    s->cursor_.cursor->set_client_draws(false);
    if (s->cursor_.system_cursor_replaced) s->cursor_.cursor->restore_system_cursor();
  }
  s->cursor_.system_cursor_replaced = false;
  s->state_.default_cursor_owed = false;
  if (s->state_.pointer) {
    s->state_.pointer->release();
    s->state_.pointer.reset();
  }
  if (std::getenv("KESTROVE_PLAYER_DEBUG")) {
    const std::string line = debug_line(s->state_.counts, s->state_.numbering ? s->state_.last_number : 0);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

void InputSession::open_tools(macsim::shell::Window& window) {
  release_for_controls(window);
  if (handler_->tools_own_gamepad()) return;
  handler_->set_tools_own_gamepad(true);
  handler_->send_neutral_states(platform(window));
}

void InputSession::release_for_controls(macsim::shell::Window& window) {
  if (state_.coach && state_.coach->client) {
    state_.coach->client->set_tool(0, uptime_ms());
    state_.coach->wake();
  }
  send_button_releases(window);
  state_.held_buttons = 0;
  auto& p = platform(window);
  handler_->set_capture_active(p, false);
  state_.share->captured.store(captured(), std::memory_order_relaxed);
  handler_->release_held_keys(p);
  // Held keys go; the lock keys' state stays with the keyboard.
  namespace mod = kp_input::window_input::modifier;
  const std::uint16_t locks = keys_.modifiers & (mod::caps_lock | mod::num_lock | mod::scroll_lock);
  keys_ = kp_input::keyboard::KeyboardState{};
  keys_.modifiers = locks;
  window_buttons_ = 0;
  motions_.clear();
  raw_remainder_x_ = raw_remainder_y_ = 0;
  if (cursor_.update_pending) {
    cursor_.update_pending = false;
    update_host_cursor(window, false);
  }
}

void InputSession::set_input_off(macsim::shell::Window& window, std::uint8_t mask) {
  const std::uint8_t added = mask & static_cast<std::uint8_t>(~state_.inputs_off);
  if (added & 2) release_for_controls(window);
  if (added & 1) handler_->send_neutral_states(platform(window));
  state_.inputs_off = mask;
}

void InputSession::sync_coach_mouse(macsim::shell::Window& window) {
  if (!state_.coach || !state_.coach->client) return;
  auto& client = *state_.coach->client;
  const bool owns = client.owns_mouse();
  const std::uint8_t tool = client.tool();
  if (owns == state_.coach_owned && tool == state_.coach_tool) return;
  const bool is_captured = captured();
  if (owns && !state_.coach_owned && is_captured) send_button_releases(window);
  state_.coach_owned = owns;
  state_.coach_tool = tool;
  bool draws = false;
  if (handler_->config().absolute_mouse_mode) {
    client.set_relative_capture(false);
    draws = is_captured && !owns;
  } else {
    client.set_relative_capture(is_captured);
  }
  if (cursor_.cursor) cursor_.cursor->set_client_draws(draws);
  cursor_.update_pending = false;
  update_host_cursor(window, false);
}

void InputSession::fullscreen_changed(macsim::shell::Window& window) {
  const std::uint8_t mode = handler_->config().capture_system_keys;
  const bool relative = state_.pointer && state_.pointer->relative();
  bool grab = false;
  if (mode == 0) {
    grab = false;
  } else if (!relative) {
    grab = mode == 1 && handler_->capture_active() ? window.is_fullscreen() : handler_->capture_active();
  } else {
    grab = mode == 1 ? window.is_fullscreen() : true;
  }
  state_.grab_wanted = grab;
  if (state_.pointer && state_.hot_keys_disabled != grab) {
    state_.pointer->set_hot_keys_disabled(grab);
    state_.hot_keys_disabled = grab;
  }
  handler_->set_keyboard_grab_active(grab);
  handler_->update_pointer_region_lock(platform(window));
  cursor_.update_pending = false;
  update_host_cursor(window, false);
}

void InputSession::update_host_cursor(macsim::shell::Window& window, bool force) {
  const auto [pw, ph] = window.inner_size();
  const std::int32_t ww = logical(pw, scale_), wh = logical(ph, scale_);
  const bool over = handler_->is_mouse_in_video_region(platform(window), state_.pointer_x, state_.pointer_y);
  const bool is_captured = captured();
  CursorPort* cursor = cursor_.cursor.get();
  if (cursor) cursor->clear_update_requested();
  if (force) cursor_.warp_retry_pending = false;
  if (state_.coach && state_.coach->client && state_.coach->client->owns_mouse()) {
    if (cursor) cursor->apply_over_video(true);
    return;
  }
  state_.default_cursor_owed = false;
  if (!handler_->config().absolute_mouse_mode || !is_captured) {
    if (cursor_.system_cursor_replaced) {
      if (cursor) cursor->restore_system_cursor();
      cursor_.system_cursor_replaced = false;
    }
    if (!is_captured && state_.pointer && state_.pointer->cursor_hidden()) state_.pointer->show_cursor(true);
    return;
  }
  if (!cursor) return;
  if (!state_.share->inside.load(std::memory_order_relaxed)) {
    cursor->apply_over_video(false);
    return;
  }
  cursor->apply_over_video(over);
  cursor_.system_cursor_replaced = true;
  if (!state_.has_focus || !over) return;
  const std::int32_t vw = cursor_.video_width, vh = cursor_.video_height;
  if (vw <= 0 || vh <= 0 || ww <= 0 || wh <= 0) return;
  std::int32_t ox = 0, oy = 0, rw = ww, rh = wh;
  const auto fit_h = static_cast<std::int32_t>(std::ceil(static_cast<double>(vh) * ww / vw));
  if (wh < fit_h) {
    rh = wh;
    rw = static_cast<std::int32_t>(std::ceil(static_cast<double>(vw) * wh / vh));
    ox = (ww - rw) / 2;
  } else {
    rh = fit_h;
    oy = (wh - rh) / 2;
  }
  const std::uint32_t hold = cursor_.rtt_ms ? cursor_.rtt_ms().value_or(0) : 0;
  const std::uint64_t now = uptime_ms();
  const CursorPort::Warp answer = cursor->warp(now, hold, vw, vh, rw, rh);
  switch (answer.kind) {
  case CursorPort::Warp::Kind::to:
    cursor->warp_mouse_in_window(ox + std::lround(answer.x * rw), oy + std::lround(answer.y * rh));
    break;
  case CursorPort::Warp::Kind::retry:
    if (!cursor_.warp_retry_pending) {
      cursor_.warp_retry_pending = true;
      cursor_.warp_retry_ms = std::max(answer.at, now + 1);
    }
    break;
  case CursorPort::Warp::Kind::none: break;
  }
}

void InputSession::host_request(const gamepad_request::Request& request) {
  gamepad_request::apply(*handler_, request);
}

} // namespace kestrove_player::input
