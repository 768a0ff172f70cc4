#pragma once
// Wire layouts of the RTP media streams (video with its frame header and FEC block fields,
// audio with its parity packets) and the byte helpers the packetisers build frames with.
// Players parse these bytes, so every offset here is protocol.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "reed_solomon/reed_solomon.h"

namespace stream {

// first + second cut into slices of slice_size bytes (the last one shorter), each slice
// preceded by insert_size zero bytes; empty when both are empty or slice_size is 0.
std::vector<std::uint8_t> concat_and_insert(std::size_t insert_size, std::size_t slice_size,
                                            std::span<const std::uint8_t> first,
                                            std::span<const std::uint8_t> second);
// A copy of data with the first occurrence of old_bytes replaced by new_bytes; an unchanged
// copy when old_bytes does not occur; an empty old_bytes inserts new_bytes at the front.
std::vector<std::uint8_t> replace(std::span<const std::uint8_t> data, std::string_view old_bytes,
                                  std::string_view new_bytes);

namespace fec {
// Data shards one block may hold so that data and parity stay within 255 shards.
int max_data_shards(int percentage);

// Parity of one block: the shard counts and the percentage carried in the FEC info word.
struct block_plan_t {
  int data_shards = 0;
  int parity_shards = 0;
  int percentage = 0;
  bool raised = false; // parity raised towards the minimum, percentage recomputed
};
// Parity for data_shards at percentage, raised to min_parity (while the block stays within
// 255 shards); no parity at percentage 0.
block_plan_t plan_block(int data_shards, int percentage, int min_parity);

// Makes the Reed-Solomon codec both senders encode parity with; nullptr when it cannot.
// Tests put a failing one in its place before the sender threads start.
using codec_maker_t = reed_solomon* (*)(int data_shards, int parity_shards);
extern codec_maker_t make_codec;
} // namespace fec

namespace video_rtp {
inline constexpr std::size_t header_size = 32; // 12 RTP, 4 reserved, 16 video header
inline constexpr std::size_t prefix_size = 32; // IV, frame index, tag before a sealed shard
inline constexpr std::size_t frame_header_size = 8;
inline constexpr std::size_t timing_extension_size = 16;
inline constexpr int max_fec_blocks = 4;
// The shard index and the data-shard count each have 10 bits in the FEC info word.
inline constexpr int max_block_shards = 1024;
inline constexpr int max_batch = 64;
inline constexpr std::size_t datagram_overhead = 28; // IPv4 + UDP, counted per datagram

// Offsets within a shard.
inline constexpr std::size_t off_flags = 0;
inline constexpr std::size_t off_sequence = 2;
inline constexpr std::size_t off_timestamp = 4;
inline constexpr std::size_t off_stream_packet_index = 16;
inline constexpr std::size_t off_frame_index = 20;
inline constexpr std::size_t off_packet_flags = 24;
inline constexpr std::size_t off_multi_fec_flags = 26;
inline constexpr std::size_t off_multi_fec_blocks = 27;
inline constexpr std::size_t off_fec_info = 28;

inline constexpr std::uint8_t rtp_flags = 0x90;
inline constexpr std::uint8_t flag_picture_data = 0x1;
inline constexpr std::uint8_t flag_eof = 0x2;
inline constexpr std::uint8_t flag_sof = 0x4;
inline constexpr std::uint8_t multi_fec_flags = 0x10;

inline constexpr std::uint8_t header_type_plain = 0x01;
inline constexpr std::uint8_t header_type_timing = 0x81;
inline constexpr std::uint8_t frame_type_normal = 1;
inline constexpr std::uint8_t frame_type_idr = 2;
inline constexpr std::uint8_t frame_type_after_invalidation = 5;

inline constexpr std::uint8_t iv_marker = 0x56; // byte 11 of every video IV

inline std::uint32_t fec_info(int data_shards, int shard_index, int percentage) {
  return static_cast<std::uint32_t>(data_shards) << 22 |
         static_cast<std::uint32_t>(shard_index) << 12 |
         static_cast<std::uint32_t>(percentage) << 4;
}
} // namespace video_rtp

namespace audio_rtp {
inline constexpr std::size_t header_size = 12;
inline constexpr std::size_t fec_header_size = 24;
inline constexpr std::size_t shard_size = 2048;
inline constexpr int data_shards = 4;
inline constexpr int parity_shards = 2;
inline constexpr std::uint8_t payload_type = 97;
inline constexpr std::uint8_t fec_payload_type = 127;
// The fixed 2 x 4 parity matrix players decode with, row-major.
inline constexpr std::uint8_t parity_matrix[8] = {0x77, 0x40, 0x38, 0x0E, 0xC7, 0xA7, 0x0D, 0x6C};
} // namespace audio_rtp

} // namespace stream
