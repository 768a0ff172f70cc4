#pragma once
// Records of the video path that leave it: the per-block FEC report the control stream sends
// to the host.

#include <cstdint>

namespace gs_video::wire {

// One FEC block's outcome, fields in the order the host reads them.
struct FrameFecStatus {
  std::uint32_t frame_number = 0;
  std::uint16_t highest_received_sequence = 0;
  std::uint16_t next_contiguous_sequence = 0;
  std::uint16_t missing_packets = 0;
  std::uint16_t data_packets = 0;
  std::uint16_t parity_packets = 0;
  std::uint16_t data_packets_received = 0;
  std::uint16_t parity_packets_received = 0;
  std::uint8_t fec_percentage = 0;
  std::uint8_t current_block = 0; // from 0
  std::uint8_t last_block = 0;    // the number of the frame's last block

  friend bool operator==(const FrameFecStatus&, const FrameFecStatus&) = default;
};

} // namespace gs_video::wire
