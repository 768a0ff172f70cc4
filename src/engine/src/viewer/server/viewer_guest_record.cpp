// The name a viewer's log lines go under.
#include "viewer/server/viewer_guest_record.h"

namespace webrtc_viewer {

std::string log_prefix(const guest_record_t& guest) {
  return "WebRTC viewer [" + guest.address + "]";
}

} // namespace webrtc_viewer
