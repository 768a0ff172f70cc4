#include "viewer_supervision/viewer_wake.h"

namespace webrtc_viewer {

void wake_t::notify_all() {
  {
    std::lock_guard lg{mutex_};
    pending_ = true;
  }
  changed_.notify_all();
}

void wake_t::wait_until(const std::stop_token& stop,
                        std::chrono::steady_clock::time_point deadline) {
  std::unique_lock ul{mutex_};
  changed_.wait_until(ul, stop, deadline, [this] { return pending_; });
  // Whatever ended the wait, the cycle that follows looks at everything.
  pending_ = false;
}

} // namespace webrtc_viewer
