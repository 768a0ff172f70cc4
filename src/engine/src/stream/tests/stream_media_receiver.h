#pragma once
// A player's side of the RTP media streams, written from the wire layout alone: it opens
// sealed video shards (AES-GCM) and audio packets (AES-CBC) with OpenSSL, rebuilds lost
// shards with the Reed-Solomon decoder, and reassembles frames and Opus packets. Loss is
// simulated by dropping chosen datagrams before they are used.

#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "reed_solomon/reed_solomon.h"

namespace media_test {

inline std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint16_t be16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// AES-128-GCM open of one shard: false when the tag does not verify.
inline bool gcm_open(const std::vector<std::uint8_t>& key, const std::uint8_t* iv,
                     const std::uint8_t* tag, std::uint8_t* data, std::size_t size) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), iv) == 1 &&
      EVP_DecryptUpdate(ctx, data, &len, data, static_cast<int>(size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag)) == 1 &&
      EVP_DecryptFinal_ex(ctx, data + len, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// AES-128-CBC with PKCS#7; nothing when it does not open.
inline std::optional<std::vector<std::uint8_t>> cbc_open(const std::vector<std::uint8_t>& key,
                                                         const std::uint8_t* iv,
                                                         std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(data.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  int fin = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv) == 1 &&
      EVP_DecryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size())) == 1 &&
      EVP_DecryptFinal_ex(ctx, out.data() + len, &fin) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) {
    return std::nullopt;
  }
  out.resize(static_cast<std::size_t>(len + fin));
  return out;
}

struct video_frame_t {
  std::uint32_t frame_index = 0;
  std::uint8_t header_type = 0;
  std::uint8_t frame_type = 0;
  std::vector<std::uint8_t> header; // frame header with the timing extension, if any
  std::vector<std::uint8_t> bitstream;
  int blocks = 0;
  int rebuilt_shards = 0;
};

// Rebuilds video frames from shards. drop_per_block data shards of every block that has
// parity (at most its parity count) are thrown away before use, as if lost.
class video_receiver_t {
public:
  video_receiver_t(std::size_t packet_size, std::optional<std::vector<std::uint8_t>> key,
                   int drop_per_block = 0)
      : B_{packet_size + 16}, key_{std::move(key)}, drop_per_block_{drop_per_block} {}

  // Takes one datagram; false (and a note in errors) when it is malformed or does not open.
  bool feed(std::span<const std::uint8_t> datagram) {
    const std::size_t prefix = key_ ? 32 : 0;
    if (datagram.size() != prefix + B_) {
      errors.push_back("datagram of " + std::to_string(datagram.size()) + " bytes");
      return false;
    }
    std::vector<std::uint8_t> shard(datagram.begin() + static_cast<std::ptrdiff_t>(prefix),
                                    datagram.end());
    if (key_) {
      if (!gcm_open(*key_, datagram.data(), datagram.data() + 16, shard.data(), shard.size())) {
        errors.push_back("shard does not open");
        return false;
      }
      ivs.push_back(le32(datagram.data()) | std::uint64_t{le32(datagram.data() + 4)} << 32);
      if (datagram[11] != 0x56 || le32(datagram.data() + 12) != le32(shard.data() + 20)) {
        errors.push_back("prefix does not match the shard");
      }
    }
    const auto info = le32(shard.data() + 28);
    const int d = static_cast<int>(info >> 22);
    const int x = static_cast<int>((info >> 12) & 0x3FF);
    const int q = static_cast<int>((info >> 4) & 0xFF);
    const std::uint8_t multi = shard[27];
    const int b = (multi >> 4) & 3;
    const int n = (multi >> 6) + 1;
    const std::uint32_t frame_index = le32(shard.data() + 20);
    if (shard[0] != 0x90 || d == 0) {
      errors.push_back("bad shard header");
      return false;
    }
    const int m = (d * q + 99) / 100;
    if (x < d && x < std::min(drop_per_block_, m)) {
      ++dropped;
      return true;
    }
    if (finished_.count(frame_index)) {
      return true; // parity of a frame that is already whole
    }
    auto& frame = pending_[frame_index];
    frame.blocks = n;
    auto& block = frame.block[b];
    block.d = d;
    block.m = m;
    block.shards[x] = std::move(shard);
    try_complete(frame_index);
    return true;
  }

  std::vector<video_frame_t> frames;
  std::vector<std::string> errors;
  std::vector<std::uint64_t> ivs;
  int dropped = 0;

private:
  struct block_t {
    int d = 0;
    int m = 0;
    std::map<int, std::vector<std::uint8_t>> shards;
    bool done = false;
    int rebuilt = 0;
    std::vector<std::vector<std::uint8_t>> data;
  };
  struct frame_t {
    int blocks = 0;
    std::map<int, block_t> block;
  };

  void try_complete(std::uint32_t frame_index) {
    auto& frame = pending_[frame_index];
    for (auto& [b, block] : frame.block) {
      if (!block.done && static_cast<int>(block.shards.size()) >= block.d) {
        rebuild(block);
      }
    }
    if (static_cast<int>(frame.block.size()) != frame.blocks) {
      return;
    }
    std::vector<std::uint8_t> all;
    std::uint16_t shards = 0;
    video_frame_t out;
    out.frame_index = frame_index;
    out.blocks = frame.blocks;
    for (auto& [b, block] : frame.block) {
      if (!block.done) {
        return;
      }
      for (auto& s : block.data) {
        all.insert(all.end(), s.begin() + 32, s.end());
        ++shards;
      }
      out.rebuilt_shards += block.rebuilt;
    }
    out.header_type = all[0];
    out.frame_type = all[3];
    const std::size_t H = all[0] == 0x81 ? 24 : 8;
    const std::size_t P = B_ - 32;
    const std::size_t T = (shards - 1) * P + le16(all.data() + 4);
    out.header.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(H));
    out.bitstream.assign(all.begin() + static_cast<std::ptrdiff_t>(H),
                         all.begin() + static_cast<std::ptrdiff_t>(T));
    frames.push_back(std::move(out));
    pending_.erase(frame_index);
    finished_.insert(frame_index);
  }

  void rebuild(block_t& block) {
    const int total = block.d + block.m;
    std::vector<std::vector<std::uint8_t>> shards(static_cast<std::size_t>(total),
                                                  std::vector<std::uint8_t>(B_, 0));
    std::vector<std::uint8_t> marks(static_cast<std::size_t>(total), 1);
    int missing = 0;
    for (int x = 0; x < total; ++x) {
      auto it = block.shards.find(x);
      if (it != block.shards.end()) {
        shards[static_cast<std::size_t>(x)] = it->second;
        marks[static_cast<std::size_t>(x)] = 0;
      } else if (x < block.d) {
        ++missing;
      }
    }
    if (missing > 0) {
      reed_solomon* rs = reed_solomon_new(block.d, block.m);
      std::vector<std::uint8_t*> ptrs;
      for (auto& s : shards) {
        ptrs.push_back(s.data());
      }
      const int rc =
          rs ? reed_solomon_decode(rs, ptrs.data(), marks.data(), total, static_cast<int>(B_)) : -1;
      if (rs) {
        reed_solomon_release(rs);
      }
      if (rc != 0) {
        errors.push_back("block could not be rebuilt");
        return;
      }
    }
    block.rebuilt = missing;
    shards.resize(static_cast<std::size_t>(block.d));
    block.data = std::move(shards);
    block.done = true;
  }

  std::size_t B_;
  std::optional<std::vector<std::uint8_t>> key_;
  int drop_per_block_;
  std::map<std::uint32_t, frame_t> pending_;
  std::set<std::uint32_t> finished_;
};

// Rebuilds audio packets from data (97) and parity (127) datagrams with the fixed matrix.
// Data packets whose sequence number is in drop are thrown away before use.
class audio_receiver_t {
public:
  audio_receiver_t(std::optional<std::vector<std::uint8_t>> key, std::uint32_t key_id,
                   std::set<std::uint16_t> drop = {})
      : key_{std::move(key)}, key_id_{key_id}, drop_{std::move(drop)} {}

  bool feed(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < 12 || datagram[0] != 0x80) {
      errors.push_back("bad audio datagram");
      return false;
    }
    const std::uint16_t seq = be16(datagram.data() + 2);
    if (datagram[1] == 97) {
      if (drop_.count(seq)) {
        ++dropped;
        return true;
      }
      timestamps[seq] = be32(datagram.data() + 4);
      auto& group = groups_[static_cast<std::uint16_t>(seq & ~3)];
      group.shards[seq & 3].assign(datagram.begin() + 12, datagram.end());
      complete(static_cast<std::uint16_t>(seq & ~3));
      return true;
    }
    if (datagram[1] == 127 && datagram.size() >= 24 && datagram[13] == 97) {
      const std::uint16_t base = be16(datagram.data() + 14);
      const int index = datagram[12];
      if (index > 1 || base % 4 != 0 || static_cast<std::uint16_t>(base + 4 + index) != seq) {
        errors.push_back("bad audio FEC header");
        return false;
      }
      ++parity_packets;
      auto& group = groups_[base];
      group.shards[4 + index].assign(datagram.begin() + 24, datagram.end());
      group.base_timestamp = be32(datagram.data() + 16);
      complete(base);
      return true;
    }
    errors.push_back("unknown audio payload type");
    return false;
  }

  // Opened packets by sequence number.
  std::map<std::uint16_t, std::vector<std::uint8_t>> packets;
  std::map<std::uint16_t, std::uint32_t> timestamps;
  std::vector<std::string> errors;
  int dropped = 0;
  int rebuilt = 0;
  int parity_packets = 0;

private:
  struct group_t {
    std::map<int, std::vector<std::uint8_t>> shards;
    std::optional<std::uint32_t> base_timestamp;
    bool done = false;
  };

  void complete(std::uint16_t base) {
    auto& group = groups_[base];
    if (group.done) {
      return;
    }
    int have_data = 0;
    for (int i = 0; i < 4; ++i) {
      have_data += group.shards.count(i) ? 1 : 0;
    }
    if (have_data == 4) {
      for (int i = 0; i < 4; ++i) {
        open(static_cast<std::uint16_t>(base + i), group.shards[i]);
      }
      group.done = true;
      return;
    }
    if (static_cast<int>(group.shards.size()) < 4 || !group.shards.count(4) ||
        !group.shards.count(5)) {
      return;
    }
    // Equal lengths: constant-bitrate packets, as the parity assumes.
    const std::size_t n = group.shards[4].size();
    std::vector<std::vector<std::uint8_t>> shards(6, std::vector<std::uint8_t>(n, 0));
    std::vector<std::uint8_t> marks(6, 1);
    for (auto& [i, s] : group.shards) {
      std::memcpy(shards[static_cast<std::size_t>(i)].data(), s.data(), std::min(n, s.size()));
      marks[static_cast<std::size_t>(i)] = 0;
    }
    reed_solomon* rs = reed_solomon_new(4, 2);
    const std::uint8_t matrix[8] = {0x77, 0x40, 0x38, 0x0E, 0xC7, 0xA7, 0x0D, 0x6C};
    std::memcpy(rs->m, matrix, sizeof(matrix));
    std::vector<std::uint8_t*> ptrs;
    for (auto& s : shards) {
      ptrs.push_back(s.data());
    }
    const int rc = reed_solomon_decode(rs, ptrs.data(), marks.data(), 6, static_cast<int>(n));
    reed_solomon_release(rs);
    if (rc != 0) {
      errors.push_back("audio group could not be rebuilt");
      return;
    }
    for (int i = 0; i < 4; ++i) {
      if (marks[static_cast<std::size_t>(i)]) {
        ++rebuilt;
      }
      open(static_cast<std::uint16_t>(base + i), shards[static_cast<std::size_t>(i)]);
    }
    group.done = true;
  }

  void open(std::uint16_t seq, const std::vector<std::uint8_t>& bytes) {
    if (!key_) {
      packets[seq] = bytes;
      return;
    }
    std::uint8_t iv[16]{};
    const std::uint32_t v = key_id_ + seq;
    iv[0] = static_cast<std::uint8_t>(v >> 24);
    iv[1] = static_cast<std::uint8_t>(v >> 16);
    iv[2] = static_cast<std::uint8_t>(v >> 8);
    iv[3] = static_cast<std::uint8_t>(v);
    auto plain = cbc_open(*key_, iv, bytes);
    if (!plain) {
      errors.push_back("audio packet " + std::to_string(seq) + " does not open");
      return;
    }
    packets[seq] = std::move(*plain);
  }

  std::optional<std::vector<std::uint8_t>> key_;
  std::uint32_t key_id_;
  std::set<std::uint16_t> drop_;
  std::map<std::uint16_t, group_t> groups_;
};

} // namespace media_test
