#pragma once
// RTP header edits the WebRTC stack does not make for us.

#include <cstdint>
#include <span>
#include <vector>

namespace viewer_rtc {

// The packet with a one-byte header extension element `id` (1 to 14) carrying the
// playout-delay extension with minimum and maximum delay 0, so that the browser shows each
// frame as soon as it is decoded. A packet that is not RTP, already carries extensions or gets
// an id out of range comes back unchanged.
std::vector<std::uint8_t> with_zero_playout_delay(std::span<const std::uint8_t> packet, int id);

} // namespace viewer_rtc
