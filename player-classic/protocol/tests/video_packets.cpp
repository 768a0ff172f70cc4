#include "video_packets.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "reed_solomon/reed_solomon.h"

namespace media_test {

namespace {

void le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

} // namespace

std::vector<shard_t> packetize(const frame_plan_t& plan, std::uint16_t& sequence) {
  const std::size_t B = static_cast<std::size_t>(plan.packetSize) + 16;
  const std::size_t P = B - 32;
  const std::size_t H = plan.headerType == 0x81 ? 24 : 8;
  bytes_t whole(H, 0);
  whole[0] = plan.headerType;
  whole[3] = plan.frameType;
  whole.insert(whole.end(), plan.bitstream.begin(), plan.bitstream.end());
  const std::size_t last = whole.size() % P == 0 ? P : whole.size() % P;
  whole[4] = static_cast<std::uint8_t>(last);
  whole[5] = static_cast<std::uint8_t>(last >> 8);

  const int total = static_cast<int>((whole.size() + P - 1) / P);
  if (total < plan.blocks) {
    throw std::invalid_argument("fewer shards than blocks");
  }
  const int perBlock = (total + plan.blocks - 1) / plan.blocks;

  std::vector<shard_t> out;
  int taken = 0;
  for (int b = 0; b < plan.blocks; ++b) {
    const int d = b + 1 == plan.blocks ? total - taken : std::min(perBlock, total - taken);
    int p = plan.fecPercentage == 0 ? 0 : (d * plan.fecPercentage + 99) / 100;
    int percentage = plan.fecPercentage;
    if (plan.fecPercentage != 0 && p < plan.minParity) {
      p = std::min(plan.minParity, 255 - d);
      percentage = p * 100 / d;
    }
    std::vector<bytes_t> shards(static_cast<std::size_t>(d + p), bytes_t(B, 0));
    const std::uint8_t blocksByte =
        static_cast<std::uint8_t>(b << 4 | (plan.blocks - 1) << 6);
    for (int j = 0; j < d; ++j) {
      auto& s = shards[static_cast<std::size_t>(j)];
      const std::size_t from = static_cast<std::size_t>(taken + j) * P;
      const std::size_t n = std::min(P, whole.size() - from);
      le32(s.data() + 16, static_cast<std::uint32_t>(sequence + j) << 8);
      std::uint8_t flags = 0x01;
      flags |= j == 0 ? 0x04 : 0;
      flags |= j + 1 == d ? 0x02 : 0;
      s[24] = j == plan.oddFlagsIndex ? plan.oddFlags : flags;
      s[26] = 0x10;
      std::memcpy(s.data() + 32, whole.data() + from, n);
    }
    if (p > 0) {
      reed_solomon* rs = reed_solomon_new(d, p);
      std::vector<std::uint8_t*> ptrs;
      for (auto& s : shards) {
        ptrs.push_back(s.data());
      }
      if (rs == nullptr ||
          reed_solomon_encode(rs, ptrs.data(), d + p, static_cast<int>(B)) != 0) {
        reed_solomon_release(rs);
        throw std::runtime_error("parity");
      }
      reed_solomon_release(rs);
    }
    // What the parity leaves out: the RTP header, frame number, blocks byte and FEC info.
    for (int x = 0; x < d + p; ++x) {
      auto& s = shards[static_cast<std::size_t>(x)];
      const std::uint16_t seq = static_cast<std::uint16_t>(sequence + x);
      s[0] = 0x90;
      std::memcpy(s.data() + 2, &seq, 2);
      std::memcpy(s.data() + 4, &plan.rtpTimestamp, 4);
      le32(s.data() + 20, plan.frame);
      s[27] = blocksByte;
      le32(s.data() + 28, static_cast<std::uint32_t>(d) << 22 | static_cast<std::uint32_t>(x) << 12 |
                              static_cast<std::uint32_t>(percentage) << 4);
      out.push_back({s, seq, b, x, d, x >= d});
    }
    sequence = static_cast<std::uint16_t>(sequence + d + p);
    taken += d;
  }
  return out;
}

bool offer(PRTPV_QUEUE queue, const shard_t& shard, int packetSize) {
  auto* buffer = static_cast<std::uint8_t*>(std::malloc(rtpvBufferSize(packetSize)));
  std::memcpy(buffer, shard.bytes.data(), shard.bytes.size());
  auto* entry = reinterpret_cast<PRTPV_QUEUE_ENTRY>(buffer + packetSize + 16);
  if (RtpvAddPacket(queue, buffer, static_cast<int>(shard.bytes.size()), entry) == RTPF_RET_QUEUED) {
    return true;
  }
  std::free(buffer);
  return false;
}

bytes_t nal(std::uint8_t header, const bytes_t& body) {
  bytes_t out{0, 0, 0, 1, header};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bytes_t concat(const std::vector<bytes_t>& parts) {
  bytes_t out;
  for (const auto& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

} // namespace media_test
