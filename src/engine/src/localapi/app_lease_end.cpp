// The end of hosting when the lease ends, and the watchdog thread that expires a silent
// lease and runs those ends away from the local API's I/O thread.
#include <condition_variable>
#include <deque>

#include "core/logging.h"
#include "guest/guest_session.h"
#include "app_lease/app_lease.h"
#include "platform/common.h"
#include "rewind_service/rewind_service.h"
#include "stream/rtsp.h"
#include "video/capture_exclusion.h"
#include "viewer_supervision/viewer_manager.h"

namespace app_lease {

// The lease sessions of the WebSocket endpoint (app_lease_ws.cpp).
void close_all_sessions();

void end_streaming(end_reason_e reason) {
  TF_LOG(info) << "Kestrove app lease ended (" << to_string(reason)
               << "): ending every stream; hosting is paused until the app is back";
  rewind_track::revoke_own_recording();
  const auto viewers = webrtc_viewer::end_all_viewers();
  TF_LOG(info) << "App lease: " << viewers << " browser viewers ended";
  capture_exclusion::clear_app();
  // At shutdown the guests stay for the viewer server to end as it stops.
  if (reason != end_reason_e::shutdown) {
    const auto ended = guest_session::registry().clear(guest_session::end_reason_e::not_hosting);
    TF_LOG(info) << "App lease: " << ended << " guests ended (not_hosting)";
  }
  rtsp_stream::terminate_all_sessions();
}

namespace {

// Ends of leases waiting for the watchdog thread. Ending streams joins their threads, so
// it never runs on the local API's I/O thread, where the lease sessions live.
struct end_queue_t {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::deque<std::pair<end_reason_e, lease_t::ending_guard_t>> jobs;
  bool running = false;
};

end_queue_t& end_queue() {
  static end_queue_t queue;
  return queue;
}

void on_lease_end(end_reason_e reason) {
  if (reason != end_reason_e::shutdown) {
    auto guard = lease().hold_ending();
    auto& queue = end_queue();
    std::unique_lock lk{queue.mutex};
    if (queue.running) {
      queue.jobs.emplace_back(reason, std::move(guard));
      queue.cv.notify_all();
      return;
    }
  }
  end_streaming(reason);
}

void run_queued_ends() {
  auto& queue = end_queue();
  std::unique_lock lk{queue.mutex};
  while (!queue.jobs.empty()) {
    auto job = std::move(queue.jobs.front());
    queue.jobs.pop_front();
    lk.unlock();
    end_streaming(job.first);
    { auto done = std::move(job.second); }
    lk.lock();
  }
}

} // namespace

std::jthread start() {
  lease().set_listener(on_lease_end);
  {
    auto& queue = end_queue();
    std::lock_guard lg{queue.mutex};
    queue.running = true;
  }
  return std::jthread{[](std::stop_token stop) {
    platf::set_thread_name("app_lease");
    auto& queue = end_queue();
    while (!stop.stop_requested()) {
      lease().expire(clock::now());
      run_queued_ends();
      std::unique_lock lk{queue.mutex};
      queue.cv.wait_for(lk, stop, std::chrono::milliseconds{100},
                        [&] { return !queue.jobs.empty(); });
    }
    {
      std::lock_guard lg{queue.mutex};
      queue.running = false;
    }
    run_queued_ends();
  }};
}

void shutdown() {
  lease().end_any(end_reason_e::shutdown);
  close_all_sessions();
}

} // namespace app_lease
