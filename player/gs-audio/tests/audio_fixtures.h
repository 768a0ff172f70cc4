#pragma once
// Test material of the audio path: a tone as the host's Opus encoder makes it, plain field
// arithmetic for parity, and a frequency measure.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <opus/opus_multistream.h>

namespace gs_audio_test {

// A packet as the host sends it, and its big-endian fields.
using packet_t = std::vector<std::uint8_t>;

inline void put16(packet_t& p, std::size_t at, std::uint16_t v) {
  p[at] = static_cast<std::uint8_t>(v >> 8);
  p[at + 1] = static_cast<std::uint8_t>(v);
}
inline void put32(packet_t& p, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  }
}

inline std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
  unsigned product = 0;
  unsigned x = a;
  for (unsigned y = b; y != 0; y >>= 1) {
    if (y & 1) {
      product ^= x;
    }
    x <<= 1;
    if (x & 0x100) {
      x ^= 0x11D;
    }
  }
  return static_cast<std::uint8_t>(product);
}

constexpr double kPi = 3.14159265358979323846;

// 5 ms stereo packets of a 1 kHz tone, as the host's Opus encoder makes them.
inline std::vector<std::vector<std::uint8_t>> tone_packets(int count, double hz = 1000.0) {
  int error = 0;
  const unsigned char mapping[2] = {0, 1};
  OpusMSEncoder* enc = opus_multistream_encoder_create(48000, 2, 1, 1, mapping,
                                                       OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
  EXPECT_EQ(error, OPUS_OK);
  opus_multistream_encoder_ctl(enc, OPUS_SET_BITRATE(128000));
  // Constant bit rate, as the host sends: one payload length per FEC block.
  opus_multistream_encoder_ctl(enc, OPUS_SET_VBR(0));
  std::vector<std::vector<std::uint8_t>> out;
  std::vector<float> pcm(480);
  for (int p = 0; p < count; ++p) {
    for (int i = 0; i < 240; ++i) {
      const double t = (p * 240 + i) / 48000.0;
      pcm[static_cast<std::size_t>(2 * i)] = pcm[static_cast<std::size_t>(2 * i + 1)] =
          static_cast<float>(0.5 * std::sin(2 * kPi * hz * t));
    }
    std::vector<std::uint8_t> packet(1400);
    const int n = opus_multistream_encode_float(enc, pcm.data(), 240, packet.data(), 1400);
    EXPECT_GT(n, 0);
    packet.resize(static_cast<std::size_t>(n));
    out.push_back(std::move(packet));
  }
  opus_multistream_encoder_destroy(enc);
  return out;
}

// Frequency from the rising zero crossings of the left channel.
inline double frequency_of(const std::vector<float>& left) {
  int crossings = 0;
  std::size_t first = 0;
  std::size_t last = 0;
  for (std::size_t i = 1; i < left.size(); ++i) {
    if (left[i - 1] < 0 && left[i] >= 0) {
      if (crossings == 0) {
        first = i;
      }
      last = i;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * 48000.0 / static_cast<double>(last - first) : 0;
}

} // namespace gs_audio_test
