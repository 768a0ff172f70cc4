#pragma once
// The video packetiser: one encoded frame becomes the datagrams players receive. The frame
// header goes in front of the bitstream, the whole is cut into shards with RTP and video
// headers, grouped into at most four Reed-Solomon FEC blocks with their parity, and each
// shard sealed with AES-GCM when the session encrypts video. A pure function of its
// arguments (no socket, clock or shared state), so it is tested and fuzzed from bytes; the
// video sender paces and sends what it returns.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/crypto.h"
#include "stream/stream_rtp.h"

namespace stream::video_packetizer {

// Everything a frame's datagrams carry besides its bitstream.
struct params_t {
  // The session's video packet size: a shard is 16 bytes more, 32 of them headers.
  int packet_size = 1024;
  int fec_percentage = 0;     // parity per block, in percent of its data shards (0 to 100)
  int min_parity = 0;         // parity shards a block with FEC carries at least (0 to 4)
  std::uint32_t sequence = 0; // RTP sequence number of the first shard (its low 16 bits)
  std::uint32_t frame_index = 0;
  std::uint32_t rtp_timestamp = 0; // 90 kHz
  std::uint8_t frame_type = video_rtp::frame_type_normal;
  std::uint16_t latency_tenths = 0; // capture to send, in 0.1 ms
  // The timing extension after the frame header, when the player agreed to it.
  std::optional<std::array<std::uint8_t, video_rtp::timing_extension_size>> timing_extension;
  // Seals every shard when set; shard k of the frame takes IV counter iv_counter + k.
  crypto::cipher::gcm_t* cipher = nullptr;
  std::uint64_t iv_counter = 0;
  fec::codec_maker_t make_codec = reed_solomon_new;
};

enum class status_e {
  ok = 0,
  no_payload_room, // packet_size leaves no room after the headers
  bad_fec,         // fec_percentage or min_parity below 0
  too_large,       // a block would need more shards than the shard index can number
  seal_failed,     // AES-GCM refused a shard
};

// What happened on the way, for the sender's log, in order.
struct note_t {
  enum kind_e {
    fec_skipped,   // value: FEC blocks the frame needed; sent in four blocks without parity
    fec_raised,    // value: a block's percentage after raising its parity to min_parity
    parity_failed, // value: data shards of a block the codec could not encode; sent bare
  } kind;
  long long value;
};

// One FEC block: data shards, then parity shards. Its full data shards stay in place in the
// frame's buffer; the completed last data shard and the parity follow in a buffer of their
// own. Datagram x of the block is prefix(x) (empty when unsealed) followed by shard(x).
struct block_t {
  std::size_t data_offset = 0; // of the first full data shard in shards_t::buffer
  int full_shards = 0;
  std::vector<std::uint8_t> tail;
  std::vector<std::uint8_t> prefixes; // IV, frame index and tag of each sealed shard
  fec::block_plan_t plan;             // as sent: no parity when the codec failed

  int total() const { return plan.data_shards + plan.parity_shards; }
};

struct shards_t {
  status_e status = status_e::ok;
  std::size_t shard_size = 0;       // every shard, headers included
  std::size_t prefix_size = 0;      // before every sealed shard; 0 unsealed
  std::vector<std::uint8_t> buffer; // the data shards of every block, back to back
  std::vector<block_t> blocks;
  std::vector<note_t> notes;
  std::size_t needed_shards = 0;     // with too_large: the largest block's data shards
  std::uint32_t next_sequence = 0;   // for the next frame
  std::uint64_t next_iv_counter = 0; // past every IV taken, sealed or not

  std::span<const std::uint8_t> shard(const block_t& block, int x) const;
  std::span<const std::uint8_t> prefix(const block_t& block, int x) const;
  std::size_t datagram_count() const;
};

// The frame's datagrams. On any status but ok no block is returned; next_sequence is
// params.sequence then, and next_iv_counter counts the IVs taken before a sealing failure.
shards_t packetize(const params_t& params, std::span<const std::uint8_t> bitstream);

} // namespace stream::video_packetizer
