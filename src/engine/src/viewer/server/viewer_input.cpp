// Guest input over the data channels is not decoded yet: every message is dropped, so a page
// that sends before the decoder exists changes nothing on the host.
#include "viewer/server/viewer_input.h"

namespace webrtc_viewer {

void handle_input(const std::shared_ptr<viewer_t>&, std::span<const std::uint8_t>) {}

} // namespace webrtc_viewer
