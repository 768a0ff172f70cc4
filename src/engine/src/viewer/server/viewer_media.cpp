// To be built: media start, placement and attach.
#include "viewer/server/viewer_media.h"

namespace webrtc_viewer {

void start_media(const std::shared_ptr<viewer_t>& viewer) { viewer->media_started = true; }
webrtc_encodes::placement_t place_viewer(viewer_t&, std::optional<bool>) { return {}; }
void attach(const std::shared_ptr<viewer_t>&, const webrtc_encodes::placement_t&) {}

} // namespace webrtc_viewer
