#pragma once
// Where a guest viewer's input data channels deliver their binary messages.

#include <cstdint>
#include <memory>
#include <span>


namespace webrtc_viewer {

struct viewer_t;

// One binary message of "input-reliable" or "input-fast", on the WebRTC stack's thread.
void handle_input(const std::shared_ptr<viewer_t>& viewer, std::span<const std::uint8_t> bytes);

// The clock pong's anchor, in microseconds of the host clock (frame_timing::host_us): the
// host time of media time 0, and on a video track of its RTP time 0, so that the page turns
// the RTP time of a frame it shows into the host time it was captured at; 0 before the media
// starts.
std::int64_t clock_anchor_us(const viewer_t& viewer);

} // namespace webrtc_viewer
