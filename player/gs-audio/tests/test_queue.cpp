#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_fixtures.h"
#include "gs_audio/queue.h"
#include "gs_video/fec.h"

using namespace gs_audio::queue;
using namespace gs_audio_test;

namespace {

constexpr std::uint32_t kSsrc = 0x1234;
constexpr std::size_t kPayload = 40;

// The host's packets: data packet n carries 40 bytes derived from n, time stamp 5 ms steps.
packet_t data_packet(std::uint16_t sequence) {
  packet_t p(12 + kPayload);
  p[0] = 0x80;
  p[1] = 97;
  put16(p, 2, sequence);
  put32(p, 4, 1000u + sequence * 5u);
  put32(p, 8, kSsrc);
  for (std::size_t i = 0; i < kPayload; ++i) {
    p[12 + i] = static_cast<std::uint8_t>(sequence * 31 + i * 7);
  }
  return p;
}

packet_t fec_packet(std::uint16_t base, int shard) {
  packet_t p(24 + kPayload, 0);
  p[0] = 0x80;
  p[1] = 127;
  put16(p, 2, static_cast<std::uint16_t>(base / 4 * 2 + shard));
  p[12] = static_cast<std::uint8_t>(shard);
  p[13] = 97;
  put16(p, 14, base);
  put32(p, 16, 1000u + base * 5u);
  put32(p, 20, kSsrc);
  const auto& rows = gs_video::fec::kAudioParityRows;
  for (int j = 0; j < 4; ++j) {
    const auto d = data_packet(static_cast<std::uint16_t>(base + j));
    for (std::size_t b = 0; b < kPayload; ++b) {
      p[24 + b] ^= gf_mul(rows[static_cast<std::size_t>(shard * 4 + j)], d[12 + b]);
    }
  }
  return p;
}

struct rig_t {
  RtpAudioQueue q{{7, 1, 431, -1}, 5};
  std::vector<std::pair<bool, std::uint16_t>> delivered; // lost, sequence
  std::vector<packet_t> payloads;

  AddResult add(const packet_t& p, std::uint64_t now = 0) {
    const auto r = q.add_packet(p.data(), p.size(), now);
    if (r == AddResult::DeliverThis) {
      delivered.emplace_back(false, static_cast<std::uint16_t>((p[2] << 8) | p[3]));
      payloads.emplace_back(p.begin() + 12, p.end());
    } else if (r == AddResult::Ready) {
      while (auto got = q.get_queued_packet()) {
        delivered.emplace_back(got->lost, got->sequence);
        payloads.push_back(got->payload);
      }
    }
    return r;
  }
};

} // namespace

TEST(GsAudioQueue, FirstBlockIsSkippedThenInOrderPacketsPassAtOnce) {
  rig_t rig;
  EXPECT_EQ(rig.add(data_packet(0)), AddResult::Nothing);
  for (std::uint16_t s = 1; s < 4; ++s) {
    EXPECT_EQ(rig.add(data_packet(s)), AddResult::Nothing);
  }
  for (std::uint16_t s = 4; s < 8; ++s) {
    EXPECT_EQ(rig.add(data_packet(s)), AddResult::DeliverThis) << s;
  }
  EXPECT_EQ(rig.delivered.size(), 4u);
  EXPECT_EQ(rig.delivered.back().second, 7);
}

TEST(GsAudioQueue, LostPacketIsRebuiltFromParity) {
  rig_t rig;
  rig.add(data_packet(0));
  for (std::uint16_t s = 4; s < 8; ++s) {
    rig.add(data_packet(s));
  }
  rig.delivered.clear();
  rig.payloads.clear();
  rig.add(data_packet(8));
  rig.add(data_packet(10));
  rig.add(data_packet(11));
  EXPECT_EQ(rig.add(fec_packet(8, 1)), AddResult::Ready);
  ASSERT_EQ(rig.delivered.size(), 4u);
  for (std::uint16_t i = 0; i < 4; ++i) {
    EXPECT_EQ(rig.delivered[i], std::make_pair(false, static_cast<std::uint16_t>(8 + i)));
    const auto want = data_packet(static_cast<std::uint16_t>(8 + i));
    EXPECT_EQ(rig.payloads[i], packet_t(want.begin() + 12, want.end())) << i;
  }
  EXPECT_EQ(rig.q.stats().recovered_shards, 1u);
}

TEST(GsAudioQueue, AnyTwoLossesOfABlockAreRepaired) {
  for (int a = 0; a < 6; ++a) {
    for (int b = a + 1; b < 6; ++b) {
      rig_t rig;
      rig.add(data_packet(0));
      for (std::uint16_t s = 4; s < 8; ++s) {
        rig.add(data_packet(s));
      }
      const std::size_t before = rig.delivered.size();
      for (int shard = 0; shard < 6; ++shard) {
        if (shard == a || shard == b) {
          continue;
        }
        if (shard < 4) {
          rig.add(data_packet(static_cast<std::uint16_t>(8 + shard)));
        } else {
          rig.add(fec_packet(8, shard - 4));
        }
      }
      ASSERT_EQ(rig.delivered.size(), before + 4) << a << "," << b;
      for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_FALSE(rig.delivered[before + i].first);
        const auto want = data_packet(static_cast<std::uint16_t>(8 + i));
        EXPECT_EQ(rig.payloads[before + i], packet_t(want.begin() + 12, want.end()));
      }
    }
  }
}

TEST(GsAudioQueue, UnrecoverableBlockIsAbandonedAsLostMarkers) {
  rig_t rig;
  rig.add(data_packet(0));
  for (std::uint16_t s = 4; s < 8; ++s) {
    rig.add(data_packet(s));
  }
  rig.delivered.clear();
  rig.add(data_packet(8));
  rig.add(data_packet(11));
  rig.add(data_packet(12)); // a later block exists: give up on 9 and 10
  ASSERT_GE(rig.delivered.size(), 5u);
  EXPECT_EQ(rig.delivered[0], std::make_pair(false, std::uint16_t{8}));
  EXPECT_EQ(rig.delivered[1], std::make_pair(true, std::uint16_t{9}));
  EXPECT_EQ(rig.delivered[2], std::make_pair(true, std::uint16_t{10}));
  EXPECT_EQ(rig.delivered[3], std::make_pair(false, std::uint16_t{11}));
  EXPECT_EQ(rig.delivered[4], std::make_pair(false, std::uint16_t{12}));
  EXPECT_EQ(rig.q.stats().abandoned_blocks, 1u);
}

TEST(GsAudioQueue, LateDuplicateAndMalformedPacketsAreDropped) {
  rig_t rig;
  rig.add(data_packet(0));
  for (std::uint16_t s = 4; s < 12; ++s) {
    rig.add(data_packet(s));
  }
  const auto count = rig.delivered.size();
  EXPECT_EQ(rig.add(data_packet(5)), AddResult::Nothing); // older than the oldest block
  EXPECT_EQ(rig.q.stats().late_data_packets, 1u);
  EXPECT_EQ(rig.add(packet_t(11, 0x80)), AddResult::Nothing);
  auto wrong_type = data_packet(12);
  wrong_type[1] = 96;
  EXPECT_EQ(rig.add(wrong_type), AddResult::Nothing);
  auto tiny_fec = fec_packet(12, 0);
  tiny_fec.resize(23);
  EXPECT_EQ(rig.add(tiny_fec), AddResult::Nothing);
  auto third_shard = fec_packet(12, 0);
  third_shard[12] = 2;
  EXPECT_EQ(rig.add(third_shard), AddResult::Nothing);
  EXPECT_EQ(rig.q.stats().invalid_packets, 2u);
  EXPECT_EQ(rig.delivered.size(), count);
  EXPECT_EQ(rig.add(data_packet(12)), AddResult::DeliverThis);
  EXPECT_EQ(rig.add(data_packet(12)), AddResult::Nothing);
}

TEST(GsAudioQueue, MisalignedFecBaseTurnsFecOff) {
  rig_t rig;
  rig.add(data_packet(0));
  rig.add(data_packet(4));
  auto bad = fec_packet(4, 0);
  bad[15] = 5;
  EXPECT_EQ(rig.add(bad), AddResult::Nothing);
  EXPECT_TRUE(rig.q.fec_disabled());
  EXPECT_EQ(rig.add(data_packet(9)), AddResult::DeliverThis);
  EXPECT_EQ(rig.add(data_packet(7)), AddResult::DeliverThis);
}

TEST(GsAudioQueue, BlockOfMixedLengthsIsNeverRepaired) {
  rig_t rig;
  rig.add(data_packet(0));
  for (std::uint16_t s = 4; s < 8; ++s) {
    rig.add(data_packet(s));
  }
  rig.delivered.clear();
  rig.add(data_packet(8));
  auto longer = data_packet(9);
  longer.push_back(0x33);
  rig.add(longer);
  rig.add(fec_packet(8, 0));
  rig.add(fec_packet(8, 1)); // enough shards, but parity over one length cannot fit them all
  EXPECT_EQ(rig.q.stats().recovered_shards, 0u);
  rig.add(data_packet(12));
  ASSERT_EQ(rig.delivered.size(), 5u);
  EXPECT_EQ(rig.delivered[2], std::make_pair(true, std::uint16_t{10}));
  EXPECT_EQ(rig.delivered[3], std::make_pair(true, std::uint16_t{11}));
}

TEST(GsAudioQueue, FecDependsOnTheHostVersion) {
  struct case_t {
    std::array<std::int32_t, 4> version;
    bool on;
  };
  for (const auto& c : {case_t{{7, 1, 414, 0}, false}, case_t{{7, 1, 415, 0}, true},
                        case_t{{7, 2, 0, 0}, true}, case_t{{8, 0, 0, 0}, true}}) {
    RtpAudioQueue q{c.version, 5};
    EXPECT_EQ(q.fec_disabled(), !c.on) << c.version[0] << "." << c.version[1] << "." << c.version[2];
  }
}
