#pragma once
// What the host sends a viewer besides its picture: its sound, its gamepads' feedback, the
// control state, and the one way every host message reaches the page.

#include <cstdint>
#include <memory>
#include <span>


namespace webrtc_viewer {

struct viewer_t;

// True when the bytes were handed to the viewer's transport.
bool send_host_message(viewer_t& viewer, std::span<const std::uint8_t> bytes);
// Sends the control state when it changed since the last one sent, or when forced.
void send_control_state(viewer_t& viewer, bool force);

// Thread bodies started by start_media.
void audio_capture_loop(const std::shared_ptr<viewer_t>& viewer); // "webrtc::audio_capture"
void audio_send_loop(const std::shared_ptr<viewer_t>& viewer);    // "webrtc::audio"
void feedback_send_loop(const std::shared_ptr<viewer_t>& viewer); // "webrtc::feedback"

} // namespace webrtc_viewer
