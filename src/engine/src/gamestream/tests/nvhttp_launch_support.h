#pragma once
// Shared by the launch tests: the desktop app's presence lease held in-process, an encoder probe to script, and a view of the launch
// session pending at the RTSP server.

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "app_lease/tests/lease_holder.h"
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

using lease_holder_t = app_lease_test::lease_holder_t;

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
