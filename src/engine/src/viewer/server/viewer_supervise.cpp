// To be built: the supervision loop.
#include "viewer/server/viewer_supervise.h"

#include "viewer/server/viewer_manager.h"

namespace webrtc_viewer {

bool reprobe_due(video::capture_readiness_e, bool, bool, std::optional<std::chrono::nanoseconds>) {
  return false;
}

void manager_t::watchdog_loop(const std::stop_token& stop) {
  std::unique_lock ul{mutex};
  while (!stop.stop_requested()) {
    wake.wait(ul, stop, [] { return false; });
  }
}

} // namespace webrtc_viewer
