#include "kp_window/input_session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include <AppKit/NSWindow.h>

#include "input_common.h"
#include "kp_tools/coach_stream.h"
#include "kp_types/clock.h"

namespace kestrove_player::input {

namespace kh = kp_input::handler;
namespace ev = gs_input::stream;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr std::uint64_t longest_wait_ms = 1ull << 30;

// The handler's lines: information and above on standard error, debug lines only when asked.
void log_line(kh::Level level, std::string_view target, std::string_view line) {
  if (level == kh::Level::Debug && !std::getenv("KESTROVE_PLAYER_DEBUG")) return;
  std::fprintf(stderr, "kestrove-player: %.*s: %.*s\n", static_cast<int>(target.size()), target.data(),
               static_cast<int>(line.size()), line.data());
}

std::int32_t logical(std::uint32_t pixels, double scale) {
  return static_cast<std::int32_t>(std::lround(static_cast<double>(pixels) / scale));
}

// The scripted test input's key and mouse events, posted to the window as the system would
// deliver them (the window has no way to take the focus itself). The script counts from the window's bottom left, the window from its top left.
TestEvents posted_test_events(macsim::shell::Window& window) {
  TestEvents events;
  events.key_a = [&window](bool down) { post_test_event(window, down ? 10 : 11); };
  events.mouse = [&window](std::uint64_t type, double x, double y) {
    const auto [pw, ph] = window.inner_size();
    const double h = static_cast<double>(ph) / window.scale_factor();
    post_mouse(window, type, x, h - y);
  };
  return events;
}

} // namespace

const char* event_kind_name(const ev::InputEvent& event) { return event_kind_name(event.index()).data(); }

bool is_controller_event(const ev::InputEvent& event) { return event.index() >= first_controller_kind; }

std::string debug_line(const std::map<std::string, std::uint64_t, std::less<>>& counts, std::uint32_t last_number) {
  std::string out = "input: sent {";
  bool first = true;
  for (const auto& [name, count] : counts) { // the map orders the names byte by byte
    if (!first) out += ", ";
    first = false;
    out += "\"" + name + "\": " + std::to_string(count);
  }
  return out + "}, last input number " + std::to_string(last_number);
}

InputSession::~InputSession() = default;

std::uint32_t InputSession::now_ms() const {
  const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - state_.start).count();
  return ms < 0 ? 0u : static_cast<std::uint32_t>(ms);
}

WindowEvents::Context InputSession::context(macsim::shell::Window& window) {
  WindowEvents::Context c{window, *handler_, *platform_, state_.share.get(), state_.host_features, false, {}, {}};
  c.update_host_cursor = [this, &window] { update_host_cursor(window, false); };
  return c;
}

std::unique_ptr<InputSession> InputSession::start(macsim::shell::Window& window, const StreamInput& input,
                                                  std::uint32_t display_count, std::optional<Wake> wake,
                                                  std::optional<TestEvents> test_events) {
  std::unique_ptr<InputSession> s(new InputSession());
  s->state_.start = Clock::now();

  kh::Config config;
  config.stream_width = input.width;
  config.stream_height = input.height;
  config.multi_controller = true;
  config.window_combos = true;
  config.capture_system_keys = 0;
  config.absolute_touch_mode = true;
  config.background_gamepad_input = false;
  config = config.with_environment();
  config.absolute_mouse_mode = input.absolute_mouse;

  std::function<void()> waker;
  if (wake && *wake) waker = wake_wrapper(std::move(*wake));
  s->backend_ = std::make_unique<kp_input::platform::macos::gamepad::GameControllerBackend>(
      config.background_gamepad_input, std::move(waker), log_line);
  const auto attached = static_cast<std::uint32_t>(s->backend_->attached_count());

  s->tests_ = TestSchedules::from_environment(s->state_.start);
  s->handler_ = std::make_unique<kh::InputHandler>(config, attached + (s->tests_.test_input() ? 1 : 0), log_line);
  s->handler_->set_clock([raw = s.get()] { return raw->now_ms(); });

  const double scale = window.scale_factor();
  if (!(scale > 0) || !std::isfinite(scale)) std::abort(); // the shell's own fault
  s->state_.share = input.pointer ? input.pointer : std::make_shared<PointerShare>();
  if (auto ns = NSWindow::macsim_windowWithNativeHandle(window.native_handle())) {
    s->state_.pointer = std::make_unique<kp_input::platform::macos::pointer::MacPointer>(
        std::make_shared<NSView>(std::move(ns)), log_line);
  }
  s->state_.coach = input.coach;
  s->state_.tools = input.tools;
  s->state_.host_features = input.host_features;

  s->cursor_.cursor = input.cursor_port;
  if (!s->cursor_.cursor && input.cursor) {
    const kp_coach::client::Client* coach = input.coach ? input.coach->client.get() : nullptr;
    s->cursor_.cursor = client_cursor_port(window, input.cursor, input.width, input.height, s->state_.pointer.get(),
                                           coach, [raw = s.get()](double x, double y) {
                                             raw->platform_->pointer_x = x;
                                             raw->platform_->pointer_y = y;
                                           });
  }
  s->cursor_.rtt_ms = input.round_trip;
  s->cursor_.video_width = input.width;
  s->cursor_.video_height = input.height;

  WindowPlatform::Parts parts;
  parts.window = &window;
  parts.target = input.target;
  parts.coach = input.coach;
  // The coach keeps time on the raw uptime clock, as the connection's listener and the view do.
  parts.now_ms = [] { return kp_types::clock::now_us() / 1000; };
  if (auto port = s->cursor_.cursor) {
    parts.cursor_pointer = [port](float x, float y) { port->report_pointer(x, y, uptime_ms()); };
    parts.client_draws = [port](bool draws) { port->set_client_draws(draws); };
  }
  s->platform_ = std::make_unique<WindowPlatform>(std::move(parts));
  s->platform_->numbering = input.numbering;
  s->platform_->displays_at_start = display_count;
  s->platform_->scale_factor = scale;
  s->platform_->mac_pointer = s->state_.pointer.get();
  // Focus follows the window's focus events from here on.
  s->platform_->has_focus = true;
  s->events_ = std::make_unique<WindowEvents>(scale);
  s->test_events_ = test_events ? std::move(*test_events) : posted_test_events(window);

  const auto [w, h] = window.inner_size();
  s->window_event(window, macsim::shell::window_event::Resized{w, h});
  // A pointer that came over the window before this session has had its entering told to no
  // one: without this the share would hold it outside (and the view would not pan) until it
  // left the window and came back.
  const auto over = window.pointer_over();
  if (over) {
    s->state_.share->x.store(static_cast<std::int32_t>(std::lround(over->first / scale)), std::memory_order_relaxed);
    s->state_.share->y.store(static_cast<std::int32_t>(std::lround(over->second / scale)), std::memory_order_relaxed);
  }
  if (window.is_fullscreen() || s->handler_->config().absolute_mouse_mode) {
    s->handler_->set_capture_active(*s->platform_, true);
    s->share_captured();
  }
  // Inside last: a view panner that reads it reads the place and the capture with it, never a
  // pointer over a full-screen window not yet captured, nor the place from before.
  if (over) s->state_.share->inside.store(true, std::memory_order_release);
  if (s->cursor_.update_pending || s->platform_->cursor_changed) {
    s->cursor_.update_pending = false;
    s->update_host_cursor(window, false);
  }
  return s;
}

bool InputSession::capture_active() const {
  return (state_.pointer && state_.pointer->relative()) || handler_->capture_active();
}

void InputSession::share_captured() {
  state_.share->captured.store(state_.pointer && state_.pointer->relative(), std::memory_order_relaxed);
}

void InputSession::capture_again() {
  handler_->set_capture_active(*platform_, true);
  share_captured();
}

void InputSession::window_event(macsim::shell::Window& window, const macsim::shell::WindowEvent& event) {
  auto c = context(window);
  events_->event(c, event);
  share_captured();
  if (std::holds_alternative<macsim::shell::window_event::Resized>(event)) cursor_.update_pending = true;
  if (cursor_.update_pending || platform_->cursor_changed) {
    cursor_.update_pending = false;
    update_host_cursor(window, false);
  }
}

void InputSession::device_motion(macsim::shell::Window&, double dx, double dy) {
  raw_x_ += dx;
  raw_y_ += dy;
  const double wx = std::trunc(raw_x_), wy = std::trunc(raw_y_);
  raw_x_ -= wx;
  raw_y_ -= wy;
  if (wx == 0 && wy == 0) return;
  events_->queue_motion({static_cast<std::int32_t>(std::lround(platform_->pointer_x)),
                         static_cast<std::int32_t>(std::lround(platform_->pointer_y)), static_cast<std::int32_t>(wx),
                         static_cast<std::int32_t>(wy)});
}

void InputSession::run_due_timers(WindowEvents::Context& c) {
  while (auto timer = handler_->take_due_timer(now_ms())) {
    if (timer->kind == long_press_timer) events_->long_press(c);
    else handler_->fire_timer(*platform_, *timer);
  }
}

void InputSession::mark_if_changed() {
  if (platform_->numbering && platform_->last_input_number != state_.last_marked) {
    state_.last_marked = platform_->last_input_number;
    if (const auto& target = platform_->parts().target) target->mark(state_.last_marked);
  }
}

InputSession::Pumped InputSession::pump(macsim::shell::Window& window) {
  auto c = context(window);
  events_->flush(c);
  backend_->poll(*handler_, *platform_);
  {
    const auto [pw, ph] = window.inner_size();
    const double scale = window.scale_factor();
    tests_.pump(Clock::now(), *handler_, *platform_, logical(pw, scale), logical(ph, scale), test_events_);
  }
  run_due_timers(c);
  mark_if_changed();
  if (cursor_.update_pending || platform_->cursor_changed) {
    cursor_.update_pending = false;
    update_host_cursor(window, false);
  }
  if (cursor_.warp_retry_pending && uptime_ms() >= cursor_.warp_retry_ms) update_host_cursor(window, true);

  Pumped out;
  out.actions = std::exchange(platform_->actions, {});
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

void InputSession::send_button_releases() {
  for (std::uint8_t b = 1; b <= 5; ++b) {
    if (platform_->mouse_buttons & (1u << (b - 1))) platform_->send(ev::MouseButtonEvent{b, 1});
  }
}

void InputSession::stop(std::unique_ptr<InputSession> s, macsim::shell::Window&) {
  if (!s) return;
  auto& p = *s->platform_;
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
    p.mac_pointer = nullptr;
    s->state_.pointer->release();
    s->state_.pointer.reset();
  }
  if (std::getenv("KESTROVE_PLAYER_DEBUG")) {
    const std::string line = debug_line(p.counts, p.numbering ? p.last_input_number : 0);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

void InputSession::open_tools(macsim::shell::Window& window) {
  release_for_controls(window);
  if (handler_->tools_own_gamepad()) return;
  handler_->set_tools_own_gamepad(true);
  handler_->send_neutral_states(*platform_);
}

void InputSession::release_for_controls(macsim::shell::Window& window) {
  if (state_.coach && state_.coach->client) {
    state_.coach->client->set_tool(0, kp_types::clock::now_us() / 1000);
    state_.coach->wake();
  }
  send_button_releases();
  platform_->mouse_buttons = 0;
  handler_->set_capture_active(*platform_, false);
  share_captured();
  handler_->release_held_keys(*platform_);
  events_->clear_held();
  raw_x_ = raw_y_ = 0;
  if (cursor_.update_pending || platform_->cursor_changed) {
    cursor_.update_pending = false;
    update_host_cursor(window, false);
  }
}

void InputSession::set_input_off(macsim::shell::Window& window, std::uint8_t mask) {
  const std::uint8_t added = mask & static_cast<std::uint8_t>(~platform_->inputs_off);
  if (added & inputs_off::mouse_and_keys) release_for_controls(window);
  if (added & inputs_off::controller) handler_->send_neutral_states(*platform_);
  platform_->inputs_off = mask;
}

void InputSession::sync_coach_mouse(macsim::shell::Window& window) {
  if (!state_.coach || !state_.coach->client) return;
  auto& client = *state_.coach->client;
  const bool owns = client.owns_mouse();
  const std::uint8_t tool = client.tool();
  if (owns == state_.coach_owned && tool == state_.coach_tool) return;
  const bool is_captured = capture_active();
  if (owns && !state_.coach_owned && is_captured) send_button_releases();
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
  handler_->update_pointer_region_lock(*platform_);
  cursor_.update_pending = false;
  update_host_cursor(window, false);
}

void InputSession::update_host_cursor(macsim::shell::Window& window, bool force) {
  platform_->cursor_changed = false;
  const auto [pw, ph] = window.inner_size();
  const double scale = window.scale_factor();
  const std::int32_t ww = logical(pw, scale), wh = logical(ph, scale);
  const auto px = static_cast<std::int32_t>(std::lround(platform_->pointer_x));
  const auto py = static_cast<std::int32_t>(std::lround(platform_->pointer_y));
  const bool over = handler_->is_mouse_in_video_region(*platform_, px, py);
  const bool is_captured = capture_active();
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
  if (!platform_->has_focus || !over) return;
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
