// An encoded frame cut into video datagrams under parameters taken from the input: every
// datagram opens, a block that lost its first data shard is rebuilt from parity, and the
// data shards give back the frame header and the bitstream byte for byte.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/byte_order.h"
#include "stream/video_packetizer.h"

namespace {

namespace vp = stream::video_packetizer;

// The plaintext of shard x of a block, opened when sealed.
std::vector<std::uint8_t> open_shard(const vp::shards_t& s, const vp::block_t& block, int x,
                                     crypto::cipher::gcm_t& cipher) {
  const auto shard = s.shard(block, x);
  if (s.prefix_size == 0) {
    return {shard.begin(), shard.end()};
  }
  const auto prefix = s.prefix(block, x);
  std::vector<std::uint8_t> tagged(prefix.begin() + 16, prefix.end());
  tagged.insert(tagged.end(), shard.begin(), shard.end());
  std::vector<std::uint8_t> plain;
  if (cipher.decrypt({reinterpret_cast<const char*>(tagged.data()), tagged.size()}, plain,
                     crypto::aes_t(prefix.begin(), prefix.begin() + 12)) != 0) {
    __builtin_trap();
  }
  plain.resize(shard.size());
  return plain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static crypto::cipher::gcm_t cipher{crypto::aes_t(16, 0x42), false};
  if (size < 12) {
    return 0;
  }
  vp::params_t params;
  params.packet_size = 33 + byte_order::load_le16(data) % 2048;
  params.fec_percentage = data[2] % 101;
  params.min_parity = data[3] % 5;
  params.cipher = data[3] & 0x08 ? &cipher : nullptr;
  if (data[3] & 0x10) {
    params.timing_extension.emplace();
    std::memcpy(params.timing_extension->data(), data + 4, 8);
  }
  params.sequence = byte_order::load_le32(data + 4);
  params.frame_index = byte_order::load_le32(data + 8);
  // The rest, repeated up to 64 times, is the bitstream: large frames from small inputs.
  std::vector<std::uint8_t> bitstream;
  for (int i = 0; i <= (data[3] >> 5) * 9; ++i) {
    bitstream.insert(bitstream.end(), data + 12, data + size);
  }

  const auto s = vp::packetize(params, bitstream);
  if (s.status == vp::status_e::too_large) {
    return 0;
  }
  if (s.status != vp::status_e::ok || s.next_sequence - params.sequence != s.datagram_count()) {
    __builtin_trap();
  }
  std::vector<std::uint8_t> frame;
  for (const auto& block : s.blocks) {
    std::vector<std::vector<std::uint8_t>> shards;
    for (int x = 0; x < block.total(); ++x) {
      shards.push_back(open_shard(s, block, x, cipher));
    }
    if (block.plan.parity_shards > 0) {
      const auto lost = shards[0];
      std::memset(shards[0].data(), 0, shards[0].size());
      std::vector<std::uint8_t*> ptrs;
      for (auto& shard : shards) {
        ptrs.push_back(shard.data());
      }
      std::vector<std::uint8_t> marks(shards.size(), 0);
      marks[0] = 1;
      reed_solomon* rs = reed_solomon_new(block.plan.data_shards, block.plan.parity_shards);
      // Only the payload is rebuilt: the headers of the parity shards are written over
      // their parity, and a player takes a rebuilt shard's header fields from the others.
      if (!rs ||
          reed_solomon_decode(rs, ptrs.data(), marks.data(), block.total(),
                              static_cast<int>(s.shard_size)) != 0 ||
          !std::equal(lost.begin() + 32, lost.end(), shards[0].begin() + 32)) {
        __builtin_trap();
      }
      reed_solomon_release(rs);
    }
    for (int x = 0; x < block.plan.data_shards; ++x) {
      frame.insert(frame.end(), shards[x].begin() + 32, shards[x].end());
    }
  }
  const std::size_t header = params.timing_extension ? 24 : 8;
  const std::size_t P = s.shard_size - 32;
  const std::size_t end = frame.size() - P + byte_order::load_le16(frame.data() + 4);
  if (end != header + bitstream.size() ||
      !std::equal(bitstream.begin(), bitstream.end(), frame.begin() + header)) {
    __builtin_trap();
  }
  return 0;
}
