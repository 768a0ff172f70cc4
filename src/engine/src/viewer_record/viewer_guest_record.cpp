// The name a viewer's log lines go under, and the guest registry's clock.
#include "viewer_record/viewer_guest_record.h"

#include <chrono>

namespace webrtc_viewer {

std::string log_prefix(const guest_record_t& guest) {
  return "WebRTC viewer [" + guest.address + "]";
}

guest_session::time_point_t guest_now() {
  return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

} // namespace webrtc_viewer
