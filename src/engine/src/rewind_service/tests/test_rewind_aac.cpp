// The sound recorder's AAC encoder and sample callback: a tone fed in 10 ms capture blocks
// comes back from libavcodec's decoder at its frequency, with host times that follow the
// blocks, and the time base moves only when a block is more than 100 ms off its sample count.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "rewind_service/rewind_aac.h"
#include "rewind_service/tests/aac_check.h"

namespace {

using rewind_track::aac_encoder_t;

constexpr int rate = 48000;
constexpr std::size_t block_frames = 480; // 10 ms
constexpr std::uint64_t block_us = 10000;

struct packet_t {
  std::uint64_t t_us;
  std::vector<std::uint8_t> bytes;
  std::uint32_t samples;
};

// Interleaved stereo: the tone on both channels, block after block.
std::vector<float> tone_block(double hz, std::size_t first_frame) {
  std::vector<float> block(block_frames * 2);
  for (std::size_t i = 0; i < block_frames; ++i) {
    const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(first_frame + i) / rate;
    block[2 * i] = block[2 * i + 1] = static_cast<float>(0.5 * std::sin(phase));
  }
  return block;
}

std::unique_ptr<aac_encoder_t> open() {
  std::string error;
  auto encoder = rewind_track::open_aac(error);
  EXPECT_TRUE(encoder) << error;
  return encoder;
}

TEST(rewind_aac, AToneComesBackAtItsFrequencyWithTimesThatFollowTheBlocks) {
  auto encoder = open();
  ASSERT_TRUE(encoder);
  const auto config = rewind_track::aac_config(*encoder);
  // AAC-LC, 48 kHz, two channels (an extension may follow).
  ASSERT_GE(config.size(), 2u);
  EXPECT_EQ(config[0], 0x11);
  EXPECT_EQ(config[1], 0x90);

  std::vector<packet_t> packets;
  const auto sink = [&](std::uint64_t t, std::span<const std::uint8_t> bytes,
                        std::uint32_t samples) {
    packets.push_back({t, {bytes.begin(), bytes.end()}, samples});
  };
  constexpr double hz = 1000.0;
  constexpr std::uint64_t start_us = 7 * 1000000;
  constexpr int blocks = 100; // one second
  for (int b = 0; b < blocks; ++b) {
    const auto block = tone_block(hz, static_cast<std::size_t>(b) * block_frames);
    // The capture hands a block over when it ends.
    rewind_track::feed_samples(*encoder, block, start_us + (b + 1) * block_us, sink);
  }
  ASSERT_GE(packets.size(), 40u);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i].samples, 1024u);
    EXPECT_FALSE(packets[i].bytes.empty());
    if (i > 0) {
      // 1024 samples at 48 kHz apart.
      EXPECT_NEAR(static_cast<double>(packets[i].t_us - packets[i - 1].t_us), 21333.3, 1.0);
    }
  }
  // The first block's start is the base; the encoder's priming frame lies one frame before.
  EXPECT_EQ(encoder->base_us, start_us);
  EXPECT_GE(packets.front().t_us, start_us - 21334);
  EXPECT_LE(packets.front().t_us, start_us);

  std::vector<std::vector<std::uint8_t>> bytes;
  for (const auto& p : packets) {
    bytes.push_back(p.bytes);
  }
  const auto decoded = test::decode_aac(config, bytes);
  ASSERT_EQ(decoded.error, "");
  ASSERT_GE(decoded.left.size(), 30000u);
  EXPECT_NEAR(test::tone_frequency(decoded.left, 4096), hz, 10.0);
}

struct anchor_case_t {
  const char* what;
  std::int64_t off_us; // how far the block's end lies from its sample count's prediction
  bool moves;
};

TEST(rewind_aac, TheTimeBaseMovesOnlyForBlocksMoreThan100MsOff) {
  const anchor_case_t cases[] = {
      {"on time", 0, false},           {"80 ms late", 80000, false},
      {"150 ms late", 150000, true},   {"80 ms early", -80000, false},
      {"150 ms early", -150000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto encoder = open();
    ASSERT_TRUE(encoder);
    constexpr std::uint64_t start_us = 3 * 1000000;
    const auto ignore = [](std::uint64_t, std::span<const std::uint8_t>, std::uint32_t) {};
    std::uint64_t now = start_us;
    for (int b = 0; b < 10; ++b) {
      now += block_us;
      rewind_track::feed_samples(*encoder, tone_block(440.0, 0), now, ignore);
    }
    // The first block anchors the base at its start.
    ASSERT_EQ(encoder->base_us, start_us);
    now += block_us;
    const std::uint64_t arrival =
        static_cast<std::uint64_t>(static_cast<std::int64_t>(now) + c.off_us);
    rewind_track::feed_samples(*encoder, tone_block(440.0, 0), arrival, ignore);
    EXPECT_EQ(encoder->samples_in, 11u * block_frames);
    EXPECT_EQ(encoder->base_us,
              c.moves ? start_us + static_cast<std::uint64_t>(c.off_us) : start_us);
  }
}

TEST(rewind_aac, ABlockEndingBeforeTheClocksStartAnchorsAtZero) {
  auto encoder = open();
  ASSERT_TRUE(encoder);
  const auto ignore = [](std::uint64_t, std::span<const std::uint8_t>, std::uint32_t) {};
  rewind_track::feed_samples(*encoder, tone_block(440.0, 0), 4000, ignore);
  EXPECT_EQ(encoder->base_us, 0u);
  // An odd float is no sample frame.
  std::vector<float> odd(7, 0.0f);
  rewind_track::feed_samples(*encoder, odd, 20000, ignore);
  EXPECT_EQ(encoder->samples_in, block_frames + 3);
}

} // namespace
