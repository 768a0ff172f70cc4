// The video packetiser from bytes alone: its datagrams, after simulated loss, are opened,
// rebuilt with the Reed-Solomon decoder and reassembled by a receiver written from the wire
// layout, and give back the frame byte for byte; plus the header fields and every refusal.

#include <gtest/gtest.h>

#include <algorithm>

#include "stream/tests/stream_media_receiver.h"
#include "stream/video_packetizer.h"

namespace {

namespace vp = stream::video_packetizer;
using media_test::be16;
using media_test::be32;
using media_test::le16;
using media_test::le32;

const std::vector<std::uint8_t> packetizer_key = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                                                    0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

std::vector<std::uint8_t> payload_pattern(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> out(size);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

// Every datagram in send order: prefix, then shard.
std::vector<std::vector<std::uint8_t>> datagrams(const vp::shards_t& shards) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const auto& block : shards.blocks) {
    for (int x = 0; x < block.total(); ++x) {
      const auto prefix = shards.prefix(block, x);
      const auto shard = shards.shard(block, x);
      auto& d = out.emplace_back(prefix.begin(), prefix.end());
      d.insert(d.end(), shard.begin(), shard.end());
    }
  }
  return out;
}

// With packet size 1024 a shard is 1040 bytes with 1008 of payload; the frame header takes 8.
struct loss_shape_t {
  const char* name;
  std::size_t bitstream;
  int fec;
  bool sealed;
  int drop_per_block;
  int blocks;
  int parity_of_first_block;
};

TEST(VideoPacketizer, FramesComeBackWholeAfterLoss) {
  const loss_shape_t shapes[] = {
      {"empty bitstream", 0, 20, false, 1, 1, 2},
      {"one shard", 100, 20, true, 1, 1, 2},
      {"exact multiple of the payload", 3 * 1008 - 8, 20, false, 1, 1, 2},
      {"212 shards: one block", 212 * 1008 - 8, 20, true, 3, 1, 43},
      {"213 shards: two blocks", 213 * 1008 - 8, 20, false, 3, 2, 22},
      {"every shard doubled", 40 * 1008, 100, true, 40, 1, 41},
      {"more than four blocks: no FEC", 1000 * 1008, 20, true, 0, 4, 0},
      {"FEC off", 5000, 0, false, 0, 1, 0},
  };
  crypto::cipher::gcm_t cipher{packetizer_key, false};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    vp::params_t params;
    params.fec_percentage = shape.fec;
    params.min_parity = 2;
    params.sequence = 0xFFF0; // the 16-bit RTP sequence number wraps inside the frame
    params.frame_index = 77;
    params.rtp_timestamp = 0xA1B2C3D4;
    params.frame_type = stream::video_rtp::frame_type_idr;
    params.cipher = shape.sealed ? &cipher : nullptr;
    params.iv_counter = 1000;
    const auto bytes =
        payload_pattern(shape.bitstream, static_cast<std::uint32_t>(shape.bitstream));

    const auto shards = vp::packetize(params, bytes);
    ASSERT_EQ(shards.status, vp::status_e::ok);
    ASSERT_EQ(shards.blocks.size(), static_cast<std::size_t>(shape.blocks));
    EXPECT_EQ(shards.blocks[0].plan.parity_shards, shape.parity_of_first_block);
    const auto all = datagrams(shards);
    EXPECT_EQ(shards.next_sequence - params.sequence, all.size());
    EXPECT_EQ(shards.next_iv_counter - params.iv_counter, shape.sealed ? all.size() : 0u);

    media_test::video_receiver_t rx(
        1024, shape.sealed ? std::optional{packetizer_key} : std::nullopt, shape.drop_per_block);
    for (std::size_t i = 0; i < all.size(); ++i) {
      rx.feed(all[i]);
      const std::uint8_t* shard = all[i].data() + shards.prefix_size;
      if (!shape.sealed) {
        EXPECT_EQ(shard[0], 0x90);
        EXPECT_EQ(be16(shard + 2), static_cast<std::uint16_t>(0xFFF0 + i));
        EXPECT_EQ(be32(shard + 4), 0xA1B2C3D4u);
        EXPECT_EQ(le32(shard + 20), 77u);
      }
    }
    EXPECT_TRUE(rx.errors.empty()) << rx.errors.front();
    ASSERT_EQ(rx.frames.size(), 1u);
    EXPECT_EQ(rx.frames[0].bitstream, bytes);
    EXPECT_EQ(rx.frames[0].frame_type, 2);
    EXPECT_EQ(rx.frames[0].blocks, shape.blocks);
    if (shape.drop_per_block > 0) {
      EXPECT_EQ(rx.frames[0].rebuilt_shards, rx.dropped);
      EXPECT_GT(rx.dropped, 0);
    }
    for (std::size_t i = 0; i < rx.ivs.size(); ++i) {
      EXPECT_EQ(rx.ivs[i], 1000 + i);
    }
    const bool skipped = std::any_of(shards.notes.begin(), shards.notes.end(), [](auto& n) {
      return n.kind == vp::note_t::fec_skipped && n.value == 5;
    });
    EXPECT_EQ(skipped, shape.blocks == 4);
  }
}

TEST(VideoPacketizer, HeaderFieldsOfDataAndParityShards) {
  vp::params_t params;
  params.fec_percentage = 50;
  params.sequence = 9;
  params.frame_index = 0x01020304;
  params.frame_type = stream::video_rtp::frame_type_after_invalidation;
  params.latency_tenths = 0x1234;
  std::array<std::uint8_t, 16> extension{};
  for (std::size_t i = 0; i < extension.size(); ++i) {
    extension[i] = static_cast<std::uint8_t>(0xE0 + i);
  }
  params.timing_extension = extension;
  // 24 header bytes and 2000 of bitstream: 2024 = 2 * 1008 + 8, three data shards.
  const auto shards = vp::packetize(params, payload_pattern(2000, 5));
  ASSERT_EQ(shards.status, vp::status_e::ok);
  ASSERT_EQ(shards.blocks.size(), 1u);
  const auto& block = shards.blocks[0];
  ASSERT_EQ(block.plan.data_shards, 3);
  ASSERT_EQ(block.plan.parity_shards, 2);
  for (int x = 0; x < block.total(); ++x) {
    const std::uint8_t* s = shards.shard(block, x).data();
    EXPECT_EQ(le32(s + 28), (3u << 22) | (static_cast<std::uint32_t>(x) << 12) | (50u << 4));
    EXPECT_EQ(s[27], 0); // block 0 of 1
    if (x < 3) {
      EXPECT_EQ(le32(s + 16), static_cast<std::uint32_t>(9 + x) << 8);
      EXPECT_EQ(s[24], 0x1 | (x == 0 ? 0x4 : 0) | (x == 2 ? 0x2 : 0));
      EXPECT_EQ(s[26], 0x10);
    }
  }
  const std::uint8_t* first = shards.shard(block, 0).data() + 32;
  EXPECT_EQ(first[0], 0x81);
  EXPECT_EQ(le16(first + 1), 0x1234);
  EXPECT_EQ(first[3], 5);
  EXPECT_EQ(le16(first + 4), 8);
  EXPECT_TRUE(std::equal(extension.begin(), extension.end(), first + 8));
}

reed_solomon* no_fec_codec(int, int) {
  return nullptr;
}

TEST(VideoPacketizer, RefusalsAndFallbacks) {
  const auto bytes = payload_pattern(213 * 1008, 3);
  {
    SCOPED_TRACE("no room for payload");
    vp::params_t params;
    params.packet_size = 32;
    EXPECT_EQ(vp::packetize(params, bytes).status, vp::status_e::no_payload_room);
    params.packet_size = 1024;
    params.min_parity = -1;
    EXPECT_EQ(vp::packetize(params, bytes).status, vp::status_e::bad_fec);
  }
  {
    SCOPED_TRACE("more shards in a block than the index numbers");
    vp::params_t params;
    params.packet_size = 200;
    params.fec_percentage = 20;
    params.sequence = 5;
    const auto shards = vp::packetize(params, payload_pattern(4 * 1024 * 184, 9));
    EXPECT_EQ(shards.status, vp::status_e::too_large);
    EXPECT_EQ(shards.needed_shards, 1025u);
    EXPECT_TRUE(shards.blocks.empty());
    EXPECT_EQ(shards.next_sequence, 5u);
  }
  {
    SCOPED_TRACE("no codec: blocks go whole without parity");
    vp::params_t params;
    params.fec_percentage = 20;
    params.make_codec = no_fec_codec;
    const auto shards = vp::packetize(params, bytes);
    ASSERT_EQ(shards.status, vp::status_e::ok);
    ASSERT_EQ(shards.blocks.size(), 2u);
    ASSERT_EQ(shards.notes.size(), 2u);
    for (const auto& block : shards.blocks) {
      EXPECT_EQ(block.plan.parity_shards, 0);
      EXPECT_EQ(block.plan.percentage, 0);
    }
    EXPECT_EQ(shards.notes[0].kind, vp::note_t::parity_failed);
    media_test::video_receiver_t rx(1024, std::nullopt);
    for (const auto& d : datagrams(shards)) {
      rx.feed(d);
    }
    ASSERT_EQ(rx.frames.size(), 1u);
    EXPECT_EQ(rx.frames[0].bitstream, bytes);
  }
  {
    SCOPED_TRACE("parity raised to the minimum");
    vp::params_t params;
    params.fec_percentage = 10;
    params.min_parity = 3;
    const auto shards = vp::packetize(params, payload_pattern(100, 1));
    ASSERT_EQ(shards.blocks.size(), 1u);
    EXPECT_EQ(shards.blocks[0].plan.parity_shards, 3);
    ASSERT_EQ(shards.notes.size(), 1u);
    EXPECT_EQ(shards.notes[0].kind, vp::note_t::fec_raised);
    EXPECT_EQ(shards.notes[0].value, 300);
  }
  {
    SCOPED_TRACE("a cipher that cannot seal");
    crypto::cipher::gcm_t broken{crypto::aes_t(5, 1), false};
    vp::params_t params;
    params.cipher = &broken;
    params.sequence = 40;
    params.iv_counter = 7;
    const auto shards = vp::packetize(params, bytes);
    EXPECT_EQ(shards.status, vp::status_e::seal_failed);
    EXPECT_TRUE(shards.blocks.empty());
    EXPECT_EQ(shards.next_sequence, 40u);
    EXPECT_EQ(shards.next_iv_counter, 8u); // the refused IV is never used again
  }
}

} // namespace
