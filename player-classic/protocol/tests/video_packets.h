#pragma once
// Video datagrams as a host sends them, built here independently of the library: one frame's
// bytes behind an 8-byte frame header, cut into shards of packet size + 16 bytes, grouped into
// FEC blocks with Reed-Solomon parity (which, like the host's, leaves out the RTP header and
// the FEC info), numbered so that the stream packet index is the RTP sequence number.

#include <cstdint>
#include <vector>

#include "rtp_video_queue.h"

namespace media_test {

using bytes_t = std::vector<std::uint8_t>;

struct frame_plan_t {
  std::uint32_t frame = 1;
  bytes_t bitstream;             // after the frame header
  std::uint8_t frameType = 1;    // frame header byte 3
  std::uint8_t headerType = 0x01; // frame header byte 0 (0x81: 24-byte header with timing)
  int packetSize = 256;
  int fecPercentage = 20;
  int minParity = 2;
  int blocks = 1; // 1 to 4
  std::uint32_t rtpTimestamp = 9000;
  // A data shard (index within its block) whose packet flags are replaced before the parity
  // is computed, so a rebuilt copy carries them too.
  int oddFlagsIndex = -1;
  std::uint8_t oddFlags = 0;
};

struct shard_t {
  bytes_t bytes; // RTP header in host order, as the receive thread leaves it
  std::uint16_t sequence = 0;
  int block = 0;
  int index = 0; // within the block
  int dataShards = 0;
  bool parity = false;
};

// The frame's shards in sending order; `sequence` is the first RTP sequence number and comes
// back advanced past the frame.
std::vector<shard_t> packetize(const frame_plan_t& plan, std::uint16_t& sequence);

// Offers a shard to the queue in a buffer of its own; whether the queue took it.
bool offer(PRTPV_QUEUE queue, const shard_t& shard, int packetSize);

// Annex B units: start code (4 bytes) + header byte + body.
bytes_t nal(std::uint8_t header, const bytes_t& body);
bytes_t concat(const std::vector<bytes_t>& parts);

} // namespace media_test
