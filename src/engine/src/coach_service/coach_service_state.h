#pragma once
// The coach service's one hidden state record and the call pattern every operation that
// drives the hub follows: lock, call the hub, route, unlock, wake, deliver.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "coach_service/coach_service.h"

namespace coach {

// What a member gives the hub shares this with the member, so it stops reaching the session
// once the member has ended.
struct member_shared_t {
  std::mutex mutex;
  bool alive = true;
  send_fn_t send;
  backlog_fn_t backlog;
  view_event_t view_event;
  std::optional<input::touch_port_t> port;
};

namespace service {

// A joined participant's send function, and the member whose functions the participant
// holds (empty for joins that did not come through a member).
struct sink_t {
  send_fn_t send;
  std::shared_ptr<member_shared_t> owner;
};

struct state_t {
  std::mutex mutex;
  std::condition_variable cv;
  hub_t hub;
  hooks_t hooks;
  std::map<std::uint8_t, sink_t> sinks;
  // Shared, so set_host_draw can use it outside the lock while stop takes it away.
  std::shared_ptr<platf::coach_overlay_t> overlay;
  std::thread thread;
  bool running = false;
  bool stopping = false;
  bool scene_shown = false;
  bool drawing = false;
  bool host_screen_supported = false;
  // What the log last said of the host screen: marks show only with the host-screen setting
  // on and the coach not off, whatever the overlay could do.
  bool host_screen_said = false;
  bool overlay_tried = false;
  bool woken = false;
  // Stop ends the service thread's wait for the main queue while it makes the overlay.
  std::stop_source overlay_stop;
  overlay_factory_t overlay_factory;
  // Counts the hubs: a ticket from before a restart names a hub that is gone.
  std::uint64_t hub_generation = 1;
};

state_t& state();

struct delivery_t {
  send_fn_t send;
  out_t out;
};
using deliveries_t = std::vector<delivery_t>;

// Under the lock: the messages that have a send function to go to, in order.
deliveries_t route(state_t& s, std::vector<out_t>& out);
// Without any coach lock.
void deliver(deliveries_t& deliveries);

// The call pattern around f(state, now, out); wake is false for leave.
template <class F> auto drive(F&& f, bool wake = true) {
  auto& s = state();
  deliveries_t deliveries;
  std::unique_lock ul{s.mutex};
  std::vector<out_t> out;
  const auto now = std::chrono::steady_clock::now();
  auto finish = [&] {
    deliveries = route(s, out);
    if (wake) {
      s.woken = true;
    }
    ul.unlock();
    if (wake) {
      s.cv.notify_one();
    }
    deliver(deliveries);
  };
  if constexpr (std::is_void_v<decltype(f(s, now, out))>) {
    f(s, now, out);
    finish();
  } else {
    auto result = f(s, now, out);
    finish();
    return result;
  }
}

// The service thread's first pass: makes the overlay without the lock and installs it.
void make_overlay(state_t& s, std::unique_lock<std::mutex>& ul);
// Under the lock, each pass: whether the host screen can show marks, and the scene.
void overlay_pass(state_t& s, time_point_t now, std::vector<out_t>& out);
// Stop's part after the thread has ended: nothing stays on the host screen, and the overlay
// goes on the calling thread.
void put_away_overlay(std::shared_ptr<platf::coach_overlay_t> overlay);

void start_service();
void stop_service();
void set_rewind_service_hooks(epoch_fn_t epoch, may_view_fn_t may_view);
// What install_service puts behind coach.h.
const service_t& table();

// Whether a member's ticket still names the participant's current functions in this hub.
bool holds(const state_t& s, const member_ticket_t& ticket);

} // namespace service
} // namespace coach
