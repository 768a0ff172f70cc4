// The viewer count the host service reads, from the manager above while it runs.
#include "viewer/webrtc_viewer.h"

#include <atomic>

namespace webrtc_viewer {

namespace {
std::atomic<viewer_counter_t> counter{nullptr};
} // namespace

int active_viewer_count() {
  const auto count = counter.load();
  return count ? count() : 0;
}

void set_viewer_counter(viewer_counter_t installed) {
  counter.store(installed);
}

} // namespace webrtc_viewer
