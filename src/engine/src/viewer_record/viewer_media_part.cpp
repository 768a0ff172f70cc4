// A viewer's media starting values.
#include "viewer_record/viewer_media_part.h"

#include "config/config.h"

namespace webrtc_viewer {

media_part_t::media_part_t()
    : bitrate_kbps{std::make_shared<std::atomic<int>>(config::webrtc.webrtc_bitrate_kbps)},
      controller{config::webrtc.webrtc_bitrate_min_kbps, config::webrtc.webrtc_bitrate_kbps},
      shutdown_event{mail->event<bool>("shutdown")}, idr_event{mail->event<bool>("idr")} {}

// The viewer joins the threads before any part goes.
media_part_t::~media_part_t() = default;

} // namespace webrtc_viewer
