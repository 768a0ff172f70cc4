// To be built: audio, feedback, control state and host messages.
#include "viewer/server/viewer_host_messages.h"

namespace webrtc_viewer {

bool send_host_message(viewer_t&, std::span<const std::uint8_t>) { return false; }
void send_control_state(viewer_t&, bool) {}
void audio_capture_loop(const std::shared_ptr<viewer_t>&) {}
void audio_send_loop(const std::shared_ptr<viewer_t>&) {}
void feedback_send_loop(const std::shared_ptr<viewer_t>&) {}

} // namespace webrtc_viewer
