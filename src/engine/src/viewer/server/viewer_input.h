#pragma once
// Where a guest viewer's input data channels deliver their binary messages.

#include <cstdint>
#include <memory>
#include <span>


namespace webrtc_viewer {

struct viewer_t;

// One binary message of "input-reliable" or "input-fast", on the WebRTC stack's thread.
void handle_input(const std::shared_ptr<viewer_t>& viewer, std::span<const std::uint8_t> bytes);

} // namespace webrtc_viewer
