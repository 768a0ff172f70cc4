#pragma once
// The player's FEC block status report (0x5502): big-endian, with no version byte.

#include <cstdint>
#include <optional>
#include <span>

namespace stream_budget {

// Data packets of one FEC block that the player did not receive, never negative; nothing for
// a payload of 20 bytes or fewer.
std::optional<int> frame_fec_lost_data_packets(std::span<const std::uint8_t> payload);

} // namespace stream_budget
