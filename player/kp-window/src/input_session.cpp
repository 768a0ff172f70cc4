#include "kp_window/input_session.h"

#include <AppKit/NSWindow.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrove_player::input {

namespace shell = macsim::shell;
namespace kh = kp_input::handler;
namespace ev = gs_input::stream;

namespace {

std::uint64_t uptime_ms() {
  return std::uint64_t(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void log_line(kh::Level level, std::string_view target, std::string_view line) {
  if (level == kh::Level::Debug && !std::getenv("KESTROVE_PLAYER_DEBUG")) return;
  const std::string text = "kestrove-player: " + std::string(target) + ": " + std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

} // namespace

std::unique_ptr<InputSession> InputSession::start(shell::Window& window, const StreamInput& input,
                                                  std::uint32_t display_count, std::function<void()>) {
  std::unique_ptr<InputSession> s(new InputSession());
  s->input_ = input;
  s->start_ = Clock::now();
  kh::Config config;
  config.stream_width = input.width;
  config.stream_height = input.height;
  config = config.with_environment();
  config.absolute_mouse_mode = input.absolute_mouse;
  s->handler_ = std::make_unique<kh::InputHandler>(config, 0, log_line);
  s->handler_->set_clock([raw = s.get()] { return raw->now_ms(); });

  WindowPlatform::Parts parts;
  parts.window = &window;
  parts.target = input.target;
  parts.coach = input.coach;
  parts.now_ms = uptime_ms;
  s->platform_ = std::make_unique<WindowPlatform>(std::move(parts));
  s->platform_->numbering = input.numbering;
  s->platform_->displays_at_start = display_count;
  s->platform_->scale_factor = window.scale_factor();
  s->platform_->has_focus = true;
  if (auto ns = NSWindow::macsim_windowWithNativeHandle(window.native_handle())) {
    s->pointer_ = std::make_unique<kp_input::platform::macos::pointer::MacPointer>(std::make_shared<NSView>(ns), log_line);
    s->platform_->mac_pointer = s->pointer_.get();
  }
  s->events_ = std::make_unique<WindowEvents>(window.scale_factor());
  const auto [w, h] = window.inner_size();
  s->window_event(window, shell::window_event::Resized{w, h});
  if (window.is_fullscreen() || config.absolute_mouse_mode) s->handler_->set_capture_active(*s->platform_, true);
  if (s->platform_->cursor_changed) s->update_host_cursor(window, false);
  return s;
}

InputSession::~InputSession() = default;

std::uint32_t InputSession::now_ms() const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  return ms < 0 ? 0u : std::uint32_t(ms);
}

WindowEvents::Context InputSession::context(shell::Window& window) {
  WindowEvents::Context c{window, *handler_, *platform_, nullptr, 0, false, {}, {}};
  c.pointer = input_.pointer.get();
  c.host_features = input_.host_features;
  c.update_host_cursor = [this, &window] { update_host_cursor(window, false); };
  return c;
}

bool InputSession::capture_active() const {
  return (pointer_ && pointer_->relative()) || handler_->capture_active();
}

void InputSession::capture_again() {
  handler_->set_capture_active(*platform_, true);
  if (input_.pointer) input_.pointer->captured.store(pointer_ && pointer_->relative(), std::memory_order_relaxed);
}

void InputSession::window_event(shell::Window& window, const shell::WindowEvent& event) {
  auto c = context(window);
  events_->event(c, event);
  if (input_.pointer) input_.pointer->captured.store(pointer_ && pointer_->relative(), std::memory_order_relaxed);
}

void InputSession::device_motion(shell::Window&, double dx, double dy) {
  raw_x_ += dx;
  raw_y_ += dy;
  const double wx = std::trunc(raw_x_), wy = std::trunc(raw_y_);
  raw_x_ -= wx;
  raw_y_ -= wy;
  if (wx == 0 && wy == 0) return;
  events_->queue_motion({std::int32_t(std::lround(platform_->pointer_x)), std::int32_t(std::lround(platform_->pointer_y)),
                         std::int32_t(wx), std::int32_t(wy)});
}

InputSession::Pumped InputSession::pump(shell::Window& window) {
  auto c = context(window);
  events_->flush(c);
  while (auto timer = handler_->take_due_timer(now_ms())) {
    if (timer->kind == long_press_timer) events_->long_press(c);
    else handler_->fire_timer(*platform_, *timer);
  }
  if (platform_->numbering && platform_->last_input_number != last_marked_) {
    last_marked_ = platform_->last_input_number;
    if (input_.target) input_.target->mark(last_marked_);
  }
  if (platform_->cursor_changed) update_host_cursor(window, false);
  Pumped out;
  out.actions = std::exchange(platform_->actions, {});
  if (auto deadline = handler_->earliest_deadline()) {
    const std::uint32_t now = now_ms();
    const std::uint32_t wait = std::min<std::uint32_t>(*deadline > now ? *deadline - now : 0, 1u << 30);
    out.next = Clock::now() + std::chrono::milliseconds(wait);
  }
  return out;
}

void InputSession::stop(shell::Window&) {
  if (stopped_) return;
  stopped_ = true;
  handler_->set_capture_active(*platform_, false);
  handler_->release_held_keys(*platform_);
  std::vector<std::uint32_t> ids;
  for (const auto& t : handler_->timers()) ids.push_back(t.id);
  for (const auto id : ids) handler_->remove_timer(id);
  if (platform_->numbering && platform_->last_input_number != last_marked_) {
    last_marked_ = platform_->last_input_number;
    if (input_.target) input_.target->mark(last_marked_);
  }
  if (pointer_) {
    platform_->mac_pointer = nullptr;
    pointer_->release();
    pointer_.reset();
  }
  if (std::getenv("KESTROVE_PLAYER_DEBUG")) {
    const std::string line = "input: sent " + platform_->counts_text() + ", last input number " +
                             std::to_string(platform_->numbering ? platform_->last_input_number : 0) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

void InputSession::open_tools(shell::Window& window) {
  release_for_controls(window);
  handler_->set_tools_own_gamepad(true);
}

void InputSession::release_for_controls(shell::Window& window) {
  if (input_.coach && input_.coach->client) {
    input_.coach->client->set_tool(0, uptime_ms());
    input_.coach->wake();
  }
  for (std::uint8_t b = 1; b <= 5; ++b)
    if (platform_->mouse_buttons & (1u << (b - 1))) platform_->send(ev::MouseButtonEvent{b, 1});
  platform_->mouse_buttons = 0;
  handler_->set_capture_active(*platform_, false);
  handler_->release_held_keys(*platform_);
  events_->clear_held();
  raw_x_ = raw_y_ = 0;
  if (platform_->cursor_changed) update_host_cursor(window, false);
}

void InputSession::set_input_off(shell::Window& window, std::uint8_t mask) {
  const std::uint8_t fresh = mask & std::uint8_t(~platform_->inputs_off);
  if (fresh & inputs_off::mouse_and_keys) release_for_controls(window);
  platform_->inputs_off = mask;
}

void InputSession::sync_coach_mouse(shell::Window& window) {
  if (!input_.coach || !input_.coach->client) return;
  auto& client = *input_.coach->client;
  const bool owns = client.owns_mouse();
  const std::uint8_t tool = client.tool();
  if (owns == coach_owned_ && tool == coach_tool_) return;
  if (owns && !coach_owned_ && capture_active()) {
    for (std::uint8_t b = 1; b <= 5; ++b)
      if (platform_->mouse_buttons & (1u << (b - 1))) platform_->send(ev::MouseButtonEvent{b, 1});
  }
  coach_owned_ = owns;
  coach_tool_ = tool;
  update_host_cursor(window, false);
}

void InputSession::fullscreen_changed(shell::Window& window) {
  handler_->update_pointer_region_lock(*platform_);
  update_host_cursor(window, false);
}

void InputSession::update_host_cursor(shell::Window&, bool) {
  // The host cursor's image joins here; until then there is only the flag to clear.
  platform_->cursor_changed = false;
}

} // namespace kestrove_player::input
