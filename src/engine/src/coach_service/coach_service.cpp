// The coach service's life: its state, start and stop, the hooks, and the thread that drives
// the hub's clock.
#include "coach_service/coach_service.h"
#include "coach_service/cursor_hub.h"
#include "guest/tallowfen_caps.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "budget/frame_timing.h"
#include "coach_service/coach_service_state.h"
#include "coach_service/macos/coach_overlay.h"
#include "config/config.h"
#include "core/logging.h"
#include "input/input.h"
#include "input/input_confinement.h"

namespace coach {
namespace service {

using namespace std::chrono_literals;

state_t& state() {
  static state_t s;
  return s;
}

deliveries_t route(state_t& s, std::vector<out_t>& out) {
  deliveries_t deliveries;
  deliveries.reserve(out.size());
  for (auto& message : out) {
    auto sink = s.sinks.find(message.to);
    if (sink != s.sinks.end() && sink->second.send) {
      deliveries.push_back({sink->second.send, std::move(message)});
    }
  }
  return deliveries;
}

void deliver(deliveries_t& deliveries) {
  for (auto& d : deliveries) {
    d.send(d.out.type, d.out.reliable, d.out.bytes);
  }
}

bool holds(const state_t& s, const member_ticket_t& ticket) {
  if (ticket.hub_generation != s.hub_generation) {
    return false;
  }
  auto sink = s.sinks.find(ticket.id);
  return sink != s.sinks.end() && sink->second.owner && sink->second.owner == ticket.shared;
}

namespace {

std::uint64_t host_clock() {
  return frame_timing::host_us(std::chrono::steady_clock::now());
}

shared_source_t shared_source_now() {
  const auto window = input::shared_window();
  shared_source_t source;
  source.window = window.window;
  if (window.bounds) {
    source.x = static_cast<double>(window.bounds->x);
    source.y = static_cast<double>(window.bounds->y);
    source.has_origin = true;
  }
  return source;
}

// The platform offers no host cursor source yet, so host_cursor keeps what was set.
void fill_default_hooks(state_t& s) {
  if (!s.hooks.generation) {
    s.hooks.generation = [] { return input::guest_source_generation(); };
  }
  if (!s.hooks.clock) {
    s.hooks.clock = host_clock;
  }
  if (!s.hooks.shared_source) {
    s.hooks.shared_source = shared_source_now;
  }
  s.hub.set_clock(s.hooks.clock);
}

settings_t configured_settings() {
  const auto options = config::coach_options();
  settings_t settings;
  settings.mode = mode_from_string(options.mode).value_or(mode_e::draw);
  settings.host_screen = options.host_screen;
  const auto hold = options.ink_hold_ms;
  settings.ink_hold_ms =
      hold >= 0 && valid_hold(static_cast<unsigned>(hold)) ? static_cast<std::uint32_t>(hold) : 4000;
  return settings;
}

// One pass of the service thread under the lock; the time of the next pass.
time_point_t pass(state_t& s, time_point_t now, std::vector<out_t>& out) {
  if (s.hooks.generation) {
    s.hub.set_generation(s.hooks.generation(), now, out);
  }
  s.hub.set_rewind_epoch(s.hooks.rewind_epoch ? s.hooks.rewind_epoch() : std::nullopt, now, out);
  const bool supported = s.overlay && s.overlay->capture_excluded();
  s.host_screen_supported = supported;
  const auto& settings = s.hub.settings();
  const bool shows = supported && settings.host_screen && settings.mode != mode_e::off;
  if (shows != s.host_screen_said) {
    s.host_screen_said = shows;
    TF_LOG(info) << "Coach: host screen " << (shows ? "shows marks" : "can't show marks");
  }
  s.hub.set_overlay_available(supported, out);
  if (s.hooks.shared_source) {
    s.hub.set_shared_source(s.hooks.shared_source());
  }
  const bool tracking =
      s.hub.settings().mode != mode_e::off && !s.sinks.empty() && s.hooks.host_cursor;
  if (tracking) {
    s.hub.set_host_cursor(s.hooks.host_cursor(), now);
  }
  const auto next = s.hub.tick(now, out);
  overlay_pass(s, now, out);
  auto deadline = next.value_or(now + 250ms);
  if (tracking) {
    deadline = std::min(deadline, now + 16ms);
  }
  return deadline;
}

void run() {
  auto& s = state();
  std::unique_lock ul{s.mutex};
  auto deadline = std::chrono::steady_clock::now();
  while (true) {
    s.cv.wait_until(ul, deadline, [&] { return s.stopping || s.woken; });
    s.woken = false;
    if (s.stopping) {
      return;
    }
    if (!s.overlay_tried) {
      s.overlay_tried = true;
      make_overlay(s, ul);
    }
    std::vector<out_t> out;
    const auto now = std::chrono::steady_clock::now();
    deadline = pass(s, now, out);
    auto deliveries = route(s, out);
    ul.unlock();
    deliver(deliveries);
    ul.lock();
  }
}

void start_now() {
  auto& s = state();
  std::unique_lock ul{s.mutex};
  if (s.running) {
    return;
  }
  std::vector<out_t> discarded; // nobody has joined yet
  const auto now = std::chrono::steady_clock::now();
  s.hub.set_settings(configured_settings(), now, discarded);
  fill_default_hooks(s);
  const auto& name = config::nvhttp.brindlow_name;
  s.hub.set_host_name(name.empty() ? std::string{"Host"} : name);
  s.overlay_tried = false;
  s.running = true;
  s.stopping = false;
  s.overlay_stop = std::stop_source{};
  s.thread = std::thread{run};
  const auto mode = s.hub.settings().mode;
  const bool present = s.overlay != nullptr;
  ul.unlock();
  TF_LOG(info) << "Coach: hub started (mode " << to_string(mode) << ", host overlay "
               << (present ? "present" : "none on this platform") << ")";
}

void stop_now() {
  auto& s = state();
  std::thread thread;
  std::shared_ptr<platf::coach_overlay_t> overlay;
  std::stop_source overlay_stop;
  {
    std::lock_guard lg{s.mutex};
    if (!s.running) {
      return;
    }
    s.running = false;
    s.stopping = true;
    thread = std::move(s.thread);
    overlay = std::move(s.overlay);
    overlay_stop = s.overlay_stop;
  }
  // At shutdown this runs on the main thread, whose queue nobody serves any more, so the
  // thread must stop waiting for it before it can be joined.
  overlay_stop.request_stop();
  s.cv.notify_all();
  thread.join();
  {
    // One made while stop was on its way here.
    std::lock_guard lg{s.mutex};
    if (!overlay) {
      overlay = std::move(s.overlay);
    }
  }
  put_away_overlay(overlay);

  std::map<std::uint8_t, sink_t> sinks;
  {
    std::lock_guard lg{s.mutex};
    std::swap(sinks, s.sinks);
    s.hub = hub_t{};
    s.hub.set_clock(s.hooks.clock);
    ++s.hub_generation;
    s.scene_shown = false;
    s.drawing = false;
    s.host_screen_supported = false;
    s.host_screen_said = false;
    s.stopping = false;
  }
  // The send functions' captures are released without the lock, and the overlay goes on
  // this thread (directly, when it is the main thread).
  sinks.clear();
  overlay.reset();
}

void set_rewind_hooks_now(epoch_fn_t epoch, may_view_fn_t may_view) {
  auto& s = state();
  std::unique_lock ul{s.mutex};
  std::swap(s.hooks.rewind_epoch, epoch);
  std::swap(s.hooks.may_view, may_view);
  ul.unlock();
  // The old pair goes here, without the lock.
}

} // namespace
} // namespace service

void set_hooks(hooks_t hooks) {
  auto& s = service::state();
  std::unique_lock ul{s.mutex};
  std::swap(s.hooks, hooks);
  s.hub.set_clock(s.hooks.clock);
  ul.unlock();
}

void install_service() {
  const auto rewind = rewind_hooks();
  service::set_rewind_hooks_now(rewind.epoch, rewind.may_view);
  set_service(&service::table());
  tallowfen::set_cursor_hub_probe([] { return cursor_channel::hub().available(); });
}

namespace service {
void start_service() {
  start_now();
}
void stop_service() {
  stop_now();
}
void set_rewind_service_hooks(epoch_fn_t epoch, may_view_fn_t may_view) {
  set_rewind_hooks_now(std::move(epoch), std::move(may_view));
}
} // namespace service

} // namespace coach
