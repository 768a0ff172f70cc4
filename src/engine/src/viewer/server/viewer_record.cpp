// A viewer's starting values, and the name its log lines go under.
#include "viewer/server/viewer_record.h"

#include "config/config.h"

namespace webrtc_viewer {

viewer_t::viewer_t()
    : bitrate_kbps{std::make_shared<std::atomic<int>>(config::webrtc.webrtc_bitrate_kbps)},
      controller{config::webrtc.webrtc_bitrate_min_kbps, config::webrtc.webrtc_bitrate_kbps},
      shutdown_event{mail->event<bool>("shutdown")}, idr_event{mail->event<bool>("idr")} {}

// The threads are joined by their own destructors, in the reverse order of the fields.
viewer_t::~viewer_t() = default;

std::string log_prefix(const viewer_t& viewer) {
  return "WebRTC viewer [" + viewer.address + "]";
}

} // namespace webrtc_viewer
