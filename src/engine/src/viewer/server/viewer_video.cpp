// To be built: the video send thread.
#include "viewer/server/viewer_media.h"

namespace webrtc_viewer {

void video_send_loop(const std::shared_ptr<viewer_t>&) {}

} // namespace webrtc_viewer
