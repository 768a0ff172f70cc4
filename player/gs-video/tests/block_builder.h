#pragma once
// Builds a frame's datagrams the way the host lays them out: shards of packet size + 16
// bytes (RTP header with extension bit, video header, payload), parity over whole shards
// from the shared Reed-Solomon encoder, then the RTP fields, frame number, blocks byte and
// FEC word written outside the parity.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "reed_solomon/reed_solomon.h"

namespace gs_video_test {

using datagram_t = std::vector<std::uint8_t>;

struct stream_writer_t {
  std::size_t packet_size = 256; // video header + payload
  int percentage = 20;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 90000;

  std::size_t shard_size() const { return packet_size + 16; }
  std::size_t payload_room() const { return packet_size - 16; }

  // frame_bytes: what follows the video header, frame header included; split over blocks.
  std::vector<datagram_t> frame(std::uint32_t frame_number, const std::vector<std::uint8_t>& frame_bytes,
                                int blocks = 1) {
    const std::size_t room = payload_room();
    const std::size_t shards_total = std::max<std::size_t>(1, (frame_bytes.size() + room - 1) / room);
    const std::size_t per_block = (shards_total + blocks - 1) / blocks;
    std::vector<datagram_t> out;
    std::size_t next_shard = 0;
    for (int b = 0; b < blocks; ++b) {
      const std::size_t first = next_shard;
      const std::size_t last = std::min(shards_total, first + per_block);
      const int d = static_cast<int>(last - first);
      next_shard = last;
      const int p = (d * percentage + 99) / 100;
      const auto blocks_byte = static_cast<std::uint8_t>((b << 4) | ((blocks - 1) << 6));
      std::vector<datagram_t> shards(static_cast<std::size_t>(d + p), datagram_t(shard_size(), 0));
      for (int j = 0; j < d; ++j) {
        auto& s = shards[static_cast<std::size_t>(j)];
        store_le32(&s[16], static_cast<std::uint32_t>((sequence + j) & 0xFFFFFF) << 8);
        store_le32(&s[20], frame_number);
        std::uint8_t flags = 0x01;
        flags |= j == 0 ? 0x04 : 0;
        flags |= j + 1 == d ? 0x02 : 0;
        s[24] = flags;
        s[26] = 0x10;
        s[27] = blocks_byte;
        const std::size_t offset = (first + static_cast<std::size_t>(j)) * room;
        const std::size_t n = std::min(room, frame_bytes.size() - std::min(offset, frame_bytes.size()));
        std::memcpy(&s[32], frame_bytes.data() + offset, n);
      }
      if (p > 0) {
        reed_solomon* rs = reed_solomon_new(d, p);
        std::vector<std::uint8_t*> pointers;
        for (auto& s : shards) {
          pointers.push_back(s.data());
        }
        reed_solomon_encode(rs, pointers.data(), d + p, static_cast<int>(shard_size()));
        reed_solomon_release(rs);
      }
      for (int x = 0; x < d + p; ++x) {
        auto& s = shards[static_cast<std::size_t>(x)];
        s[0] = 0x90;
        s[1] = 0;
        s[2] = static_cast<std::uint8_t>((sequence + x) >> 8);
        s[3] = static_cast<std::uint8_t>(sequence + x);
        s[4] = static_cast<std::uint8_t>(timestamp >> 24);
        s[5] = static_cast<std::uint8_t>(timestamp >> 16);
        s[6] = static_cast<std::uint8_t>(timestamp >> 8);
        s[7] = static_cast<std::uint8_t>(timestamp);
        s[27] = blocks_byte;
        store_le32(&s[20], frame_number);
        store_le32(&s[28], (static_cast<std::uint32_t>(d) << 22) |
                               (static_cast<std::uint32_t>(x) << 12) |
                               (static_cast<std::uint32_t>(percentage) << 4));
      }
      sequence = static_cast<std::uint16_t>(sequence + d + p);
      for (auto& s : shards) {
        out.push_back(std::move(s));
      }
    }
    timestamp += 1500;
    return out;
  }

  static void store_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }
};

// An 8-byte frame header (type, last payload length unset) and a body of H.264 NAL units.
inline std::vector<std::uint8_t> h264_frame(std::uint8_t frame_type, std::size_t body_bytes,
                                            bool idr, std::uint8_t fill = 0x5A) {
  std::vector<std::uint8_t> out{0x01, 0, 0, frame_type, 0, 0, 0, 0};
  if (idr) {
    for (std::uint8_t nal : {std::uint8_t{0x67}, std::uint8_t{0x68}}) {
      out.insert(out.end(), {0, 0, 0, 1, nal, 0x42, 0x11});
    }
    out.insert(out.end(), {0, 0, 0, 1, 0x65});
  } else {
    out.insert(out.end(), {0, 0, 0, 1, 0x41});
  }
  for (std::size_t i = 0; i < body_bytes; ++i) {
    out.push_back(static_cast<std::uint8_t>(fill + i * 7) | 0x01); // never a start code
  }
  return out;
}

} // namespace gs_video_test
