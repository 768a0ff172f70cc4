// The sound recorder's AAC encoder and sample callback: a tone fed in 10 ms capture blocks
// comes back from libavcodec's decoder at its frequency, with host times that follow the
// blocks; a block more than 100 ms off its sample count moves the time base, or follows
// silence for the sound the capture lost before it.

#include <gtest/gtest.h>

#include <algorithm>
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

// The packets a sink was handed, in order.
struct packets_t : std::vector<packet_t> {
  rewind_track::aac_sink_f sink() {
    return [this](std::uint64_t t, std::span<const std::uint8_t> bytes, std::uint32_t samples) {
      push_back({t, {bytes.begin(), bytes.end()}, samples});
    };
  }
  std::vector<std::vector<std::uint8_t>> bytes() const {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& p : *this) {
      out.push_back(p.bytes);
    }
    return out;
  }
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

  packets_t packets;
  const auto sink = packets.sink();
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

  const auto decoded = test::decode_aac(config, packets.bytes());
  ASSERT_EQ(decoded.error, "");
  ASSERT_GE(decoded.left.size(), 30000u);
  EXPECT_NEAR(test::tone_frequency(decoded.left, 4096), hz, 10.0);
}

struct anchor_case_t {
  const char* what;
  std::int64_t off_us; // how far the block's end lies from its sample count's prediction
  bool moves;
  std::uint64_t silence; // samples of silence taken in before the block
};

TEST(rewind_aac, BlocksMoreThan100MsOffMoveTheTimeBaseOrFollowSilenceWhenLate) {
  const anchor_case_t cases[] = {
      {"on time", 0, false, 0},
      {"80 ms late", 80000, false, 0},
      {"150 ms late", 150000, false, 7200},
      {"10 s late", 10000000, false, 480000},
      {"11 s late", 11000000, true, 0},
      {"80 ms early", -80000, false, 0},
      {"150 ms early", -150000, true, 0},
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
    EXPECT_EQ(encoder->samples_in, 11u * block_frames + c.silence);
    EXPECT_EQ(encoder->base_us,
              c.moves ? start_us + static_cast<std::uint64_t>(c.off_us) : start_us);
    // Either way the block's sound lies where it arrived.
    EXPECT_EQ(encoder->base_us + (encoder->samples_in - block_frames) * 1000000 / rate,
              c.moves || c.silence > 0 ? arrival - block_us : start_us + 10 * block_us);
  }
}

// RMS of the samples in [from, to).
double loudness(const std::vector<float>& samples, std::size_t from, std::size_t to) {
  double sum = 0;
  to = std::min(to, samples.size());
  for (std::size_t i = from; i < to; ++i) {
    sum += double{samples[i]} * samples[i];
  }
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// A reader that falls 300 ms behind loses that much sound in the capture: the packets stay
// one frame apart, the lost span decodes as silence and the tone after it sounds at its time,
// so a clip of the stretch keeps pace with its picture.
TEST(rewind_aac, SoundTheCaptureLostIsSilenceAndWhatFollowsKeepsItsTime) {
  auto encoder = open();
  ASSERT_TRUE(encoder);
  packets_t packets;
  const auto sink = packets.sink();
  constexpr double hz = 1000.0;
  constexpr std::uint64_t start_us = 5 * 1000000;
  constexpr int before = 50;
  constexpr int lost = 30;
  constexpr int after = 50;
  for (int b = 0; b < before + lost + after; ++b) {
    if (b >= before && b < before + lost) {
      continue; // the capture had no room for these
    }
    const auto block = tone_block(hz, static_cast<std::size_t>(b) * block_frames);
    rewind_track::feed_samples(*encoder, block, start_us + (b + 1) * block_us, sink);
  }
  ASSERT_GE(packets.size(), 55u); // 1.3 s of frames, less the one the encoder holds
  for (std::size_t i = 1; i < packets.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(packets[i].t_us - packets[i - 1].t_us), 21333.3, 1.0)
        << "packet " << i;
  }
  const auto decoded = test::decode_aac(rewind_track::aac_config(*encoder), packets.bytes());
  ASSERT_EQ(decoded.error, "");
  // The decoder's output begins with the priming frame, one frame before the base.
  const auto at = [&](int block) {
    return static_cast<std::size_t>(1024 + block * static_cast<int>(block_frames));
  };
  ASSERT_GE(decoded.left.size(), at(before + lost + after - 10));
  const double tone = loudness(decoded.left, at(10), at(before - 5));
  EXPECT_GT(tone, 0.2);
  // A frame's overlap at either edge of the lost span may still carry some tone.
  EXPECT_LT(loudness(decoded.left, at(before) + 1024, at(before + lost) - 1024), 0.01 * tone);
  EXPECT_NEAR(loudness(decoded.left, at(before + lost) + 1024, at(before + lost + after - 10)),
              tone, 0.2 * tone);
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
