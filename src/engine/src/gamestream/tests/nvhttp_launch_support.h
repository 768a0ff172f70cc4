#pragma once
// Shared by the launch tests: the desktop app's presence lease held in-process (as the app
// would hold it, with heartbeats), an encoder probe to script, and a view of the launch
// session pending at the RTSP server.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "app_lease/app_lease.h"
#include "gamestream/nvhttp_launch.h"
#include "stream/rtsp.h"
#include "stream/rtsp_server.h"

namespace launch_test {

inline std::atomic<int> probe_result{0};
inline std::atomic<int> probe_calls{0};

inline int scripted_probe() {
  ++probe_calls;
  return probe_result;
}

// Holds the lease while it lives (or until release()), beating well within its time-out.
class lease_holder_t {
public:
  lease_holder_t() { take(); }
  ~lease_holder_t() { release(); }
  lease_holder_t(const lease_holder_t&) = delete;
  lease_holder_t& operator=(const lease_holder_t&) = delete;

  void take() {
    release();
    auto id = app_lease::lease().acquire(app_lease::clock::now());
    if (!id) {
      return;
    }
    beat_ = std::jthread{[id = *id](std::stop_token stop) {
      while (!stop.stop_requested()) {
        app_lease::lease().heartbeat(id, app_lease::clock::now());
        std::this_thread::sleep_for(std::chrono::milliseconds{200});
      }
    }};
    id_ = id;
  }
  void release() {
    if (beat_.joinable()) {
      beat_.request_stop();
      beat_.join();
    }
    if (id_) {
      app_lease::lease().end(*id_, app_lease::end_reason_e::released);
      id_.reset();
    }
  }

private:
  std::optional<std::uint64_t> id_;
  std::jthread beat_;
};

// The launch session waiting for its RTSP client, if any.
inline std::shared_ptr<rtsp_stream::launch_session_t> pending() {
  return rtsp_stream::server.launch_event.view(std::chrono::milliseconds::zero());
}

inline void clear_pending() {
  if (auto session = pending()) {
    rtsp_stream::launch_session_clear(session->id);
  }
}

// Scripted probe passing, nothing pending.
inline void reset() {
  probe_result = 0;
  probe_calls = 0;
  nvhttp::set_encoder_probe_for_tests(scripted_probe);
  clear_pending();
}

} // namespace launch_test
