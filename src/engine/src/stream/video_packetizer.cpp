// Frame to shards: the frame header, the cut into shards with room for their headers, the
// split into FEC blocks, parity, RTP and video headers, and sealing.

#include "stream/video_packetizer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/byte_order.h"

namespace stream {

std::vector<std::uint8_t> concat_and_insert(std::size_t insert_size, std::size_t slice_size,
                                            std::span<const std::uint8_t> first,
                                            std::span<const std::uint8_t> second) {
  const std::size_t total = first.size() + second.size();
  if (total == 0 || slice_size == 0) {
    return {};
  }
  const std::size_t slices = (total + slice_size - 1) / slice_size;
  std::vector<std::uint8_t> out(total + insert_size * slices);
  std::uint8_t* dst = out.data();
  std::size_t pos = 0;
  for (std::size_t s = 0; s < slices; ++s) {
    dst += insert_size;
    std::size_t n = std::min(slice_size, total - pos);
    pos += n;
    // The slice may straddle the end of first.
    const std::size_t start = pos - n;
    if (start < first.size()) {
      const std::size_t from_first = std::min(n, first.size() - start);
      std::memcpy(dst, first.data() + start, from_first);
      dst += from_first;
      n -= from_first;
      if (n > 0) {
        std::memcpy(dst, second.data(), n);
        dst += n;
      }
    } else if (n > 0) {
      std::memcpy(dst, second.data() + (start - first.size()), n);
      dst += n;
    }
  }
  return out;
}

namespace fec {

int max_data_shards(int percentage) {
  const int divisor = percentage + 100;
  return divisor == 0 ? 0 : 25500 / divisor;
}

block_plan_t plan_block(int data_shards, int percentage, int min_parity) {
  block_plan_t plan{data_shards, 0, percentage, false};
  if (percentage == 0 || data_shards <= 0) {
    return plan;
  }
  plan.parity_shards = (data_shards * percentage + 99) / 100;
  if (plan.parity_shards < min_parity) {
    const int room = data_shards > 255 ? 0 : 255 - data_shards;
    plan.parity_shards = std::max(plan.parity_shards, std::min(room, min_parity));
    plan.percentage = plan.parity_shards * 100 / data_shards;
    plan.raised = true;
  }
  return plan;
}

} // namespace fec

namespace video_packetizer {

namespace {

namespace vr = video_rtp;
namespace bo = byte_order;

// The block's data shards (the full ones in the frame buffer at begin, the partial last one
// completed with zeros in the tail) and its parity after them in the tail.
block_t encode_block(std::uint8_t* begin, std::size_t offset, std::size_t size, std::size_t B,
                     int percentage, int min_parity, fec::codec_maker_t make_codec,
                     std::vector<note_t>& notes) {
  block_t block;
  block.data_offset = offset;
  block.full_shards = static_cast<int>(size / B);
  const std::size_t partial = size % B;
  const int extra = partial != 0 ? 1 : 0;
  block.plan = fec::plan_block(block.full_shards + extra, percentage, min_parity);
  if (block.plan.raised) {
    notes.push_back({note_t::fec_raised, block.plan.percentage});
  }
  block.tail.assign(static_cast<std::size_t>(extra + block.plan.parity_shards) * B, 0);
  if (extra) {
    std::memcpy(block.tail.data(), begin + static_cast<std::size_t>(block.full_shards) * B,
                partial);
  }
  if (block.plan.parity_shards == 0) {
    return block;
  }

  std::vector<std::uint8_t*> shards(static_cast<std::size_t>(block.total()));
  for (int x = 0; x < block.total(); ++x) {
    shards[static_cast<std::size_t>(x)] =
        x < block.full_shards
            ? begin + static_cast<std::size_t>(x) * B
            : block.tail.data() + static_cast<std::size_t>(x - block.full_shards) * B;
  }
  reed_solomon* rs =
      make_codec ? make_codec(block.plan.data_shards, block.plan.parity_shards) : nullptr;
  const int rc =
      rs ? reed_solomon_encode(rs, shards.data(), block.total(), static_cast<int>(B)) : -1;
  if (rs) {
    reed_solomon_release(rs);
  }
  if (rc != 0) {
    // Zero-filled parity would let a player "rebuild" garbage: send the block without any.
    notes.push_back({note_t::parity_failed, block.plan.data_shards});
    block.tail.resize(static_cast<std::size_t>(extra) * B);
    block.plan.parity_shards = 0;
    block.plan.percentage = 0;
  }
  return block;
}

} // namespace

std::span<const std::uint8_t> shards_t::shard(const block_t& block, int x) const {
  const std::uint8_t* at =
      x < block.full_shards
          ? buffer.data() + block.data_offset + static_cast<std::size_t>(x) * shard_size
          : block.tail.data() + static_cast<std::size_t>(x - block.full_shards) * shard_size;
  return {at, shard_size};
}

std::span<const std::uint8_t> shards_t::prefix(const block_t& block, int x) const {
  if (prefix_size == 0) {
    return {};
  }
  return {block.prefixes.data() + static_cast<std::size_t>(x) * prefix_size, prefix_size};
}

std::size_t shards_t::datagram_count() const {
  std::size_t n = 0;
  for (const auto& block : blocks) {
    n += static_cast<std::size_t>(block.total());
  }
  return n;
}

shards_t packetize(const params_t& params, std::span<const std::uint8_t> bitstream) {
  shards_t out;
  out.next_sequence = params.sequence;
  out.next_iv_counter = params.iv_counter;
  if (params.packet_size <= static_cast<int>(vr::header_size)) {
    out.status = status_e::no_payload_room;
    return out;
  }
  if (params.fec_percentage < 0 || params.min_parity < 0) {
    out.status = status_e::bad_fec;
    return out;
  }
  const std::size_t B = static_cast<std::size_t>(params.packet_size) + 16;
  const std::size_t P = B - vr::header_size;
  out.shard_size = B;
  out.prefix_size = params.cipher ? vr::prefix_size : 0;

  // The frame header: its type, the latency, the frame type and the payload bytes of the last
  // shard, which tell the player where the frame ends.
  const bool ext = params.timing_extension.has_value();
  const std::size_t H = vr::frame_header_size + (ext ? vr::timing_extension_size : 0);
  const std::size_t T = bitstream.size() + H;
  const std::size_t last_payload_length = T % P == 0 ? P : T % P;
  std::uint8_t header[vr::frame_header_size + vr::timing_extension_size]{};
  header[0] = ext ? vr::header_type_timing : vr::header_type_plain;
  bo::store_le16(header + 1, params.latency_tenths);
  header[3] = params.frame_type;
  bo::store_le16(header + 4, static_cast<std::uint16_t>(last_payload_length));
  if (ext) {
    std::memcpy(header + vr::frame_header_size, params.timing_extension->data(),
                vr::timing_extension_size);
  }

  out.buffer =
      concat_and_insert(vr::header_size, P, std::span<const std::uint8_t>{header, H}, bitstream);
  const std::size_t S = out.buffer.size();

  int percentage = params.fec_percentage;
  const int max_shards = fec::max_data_shards(percentage);
  const std::size_t per_block = static_cast<std::size_t>(std::max(max_shards, 0)) * B;
  std::size_t blocks = per_block ? (S + per_block - 1) / per_block : vr::max_fec_blocks + 1;
  if (blocks > vr::max_fec_blocks) {
    out.notes.push_back({note_t::fec_skipped, static_cast<long long>(blocks)});
    percentage = 0;
    blocks = vr::max_fec_blocks;
  }
  const std::size_t aligned = ((S / blocks) + B - 1) / B * B;
  const std::size_t last_block_shards = (S - std::min(S, (blocks - 1) * aligned) + B - 1) / B;
  if (aligned / B >= vr::max_block_shards || last_block_shards >= vr::max_block_shards) {
    // The shard index has 10 bits: an overflowing one would make players mix up shards.
    out.status = status_e::too_large;
    out.needed_shards = std::max(aligned / B, last_block_shards);
    out.buffer.clear();
    return out;
  }

  std::uint32_t seq = params.sequence;
  std::uint64_t iv_counter = params.iv_counter;
  crypto::aes_t iv(12, 0);
  iv[11] = vr::iv_marker;
  out.blocks.reserve(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t begin = std::min(S, b * aligned);
    const std::size_t end = b + 1 == blocks ? S : std::min(S, begin + aligned);
    const std::size_t Z = end - begin;
    const auto multi_fec = static_cast<std::uint8_t>((b << 4) | ((blocks - 1) << 6));
    std::uint8_t* block_begin = out.buffer.data() + begin;
    const std::size_t n = (Z + B - 1) / B;
    for (std::size_t j = 0; j < n; ++j) {
      std::uint8_t* shard = block_begin + j * B;
      bo::store_le32(shard + vr::off_stream_packet_index,
                     static_cast<std::uint32_t>((seq + j) << 8));
      bo::store_le32(shard + vr::off_frame_index, params.frame_index);
      shard[vr::off_multi_fec_flags] = vr::multi_fec_flags;
      shard[vr::off_multi_fec_blocks] = multi_fec;
      std::uint8_t flags = vr::flag_picture_data;
      if (j == 0) {
        flags |= vr::flag_sof;
      }
      if (j + 1 == n) {
        flags |= vr::flag_eof;
      }
      shard[vr::off_packet_flags] = flags;
    }

    auto block = encode_block(block_begin, begin, Z, B, percentage, params.min_parity,
                              params.make_codec, out.notes);
    const int t = block.total();
    block.prefixes.assign(static_cast<std::size_t>(t) * out.prefix_size, 0);
    for (int x = 0; x < t; ++x) {
      std::uint8_t* shard =
          x < block.full_shards
              ? block_begin + static_cast<std::size_t>(x) * B
              : block.tail.data() + static_cast<std::size_t>(x - block.full_shards) * B;
      shard[vr::off_flags] = vr::rtp_flags;
      bo::store_be16(shard + vr::off_sequence,
                     static_cast<std::uint16_t>(seq + static_cast<std::uint32_t>(x)));
      bo::store_be32(shard + vr::off_timestamp, params.rtp_timestamp);
      shard[vr::off_multi_fec_blocks] = multi_fec;
      bo::store_le32(shard + vr::off_frame_index, params.frame_index);
      bo::store_le32(shard + vr::off_fec_info,
                     vr::fec_info(block.plan.data_shards, x, block.plan.percentage));
      if (params.cipher) {
        bo::store_le64(iv.data(), iv_counter++);
        std::uint8_t* prefix =
            block.prefixes.data() + static_cast<std::size_t>(x) * vr::prefix_size;
        std::memcpy(prefix, iv.data(), 12);
        bo::store_le32(prefix + 12, params.frame_index);
        if (params.cipher->encrypt(std::string_view{reinterpret_cast<const char*>(shard), B},
                                   prefix + 16, shard, iv) < 0) {
          shards_t failed;
          failed.status = status_e::seal_failed;
          failed.next_sequence = params.sequence;
          failed.next_iv_counter = iv_counter;
          return failed;
        }
      }
    }
    seq += static_cast<std::uint32_t>(t);
    out.blocks.push_back(std::move(block));
  }
  out.next_sequence = seq;
  out.next_iv_counter = iv_counter;
  return out;
}

} // namespace video_packetizer

} // namespace stream
