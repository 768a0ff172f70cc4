#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opus/opus_multistream.h>
#include <openssl/evp.h>

#include "gs_audio/decode.h"

using namespace gs_audio;

namespace {

constexpr double kPi = 3.14159265358979323846;

// 5 ms stereo packets of a 1 kHz tone, as the host's Opus encoder makes them.
std::vector<std::vector<std::uint8_t>> tone_packets(int count, double hz = 1000.0) {
  int error = 0;
  const unsigned char mapping[2] = {0, 1};
  OpusMSEncoder* enc = opus_multistream_encoder_create(48000, 2, 1, 1, mapping,
                                                       OPUS_APPLICATION_RESTRICTED_LOWDELAY, &error);
  EXPECT_EQ(error, OPUS_OK);
  opus_multistream_encoder_ctl(enc, OPUS_SET_BITRATE(128000));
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

std::vector<std::uint8_t> cbc_seal(const std::array<std::uint8_t, 16>& key, std::uint32_t counter,
                                   const std::vector<std::uint8_t>& plain) {
  std::array<std::uint8_t, 16> iv{};
  for (int i = 0; i < 4; ++i) {
    iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
  }
  std::vector<std::uint8_t> out(plain.size() + 16);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  int m = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
  EVP_EncryptUpdate(ctx, out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + m));
  return out;
}

// Frequency from the rising zero crossings of the left channel.
double frequency_of(const std::vector<float>& left) {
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

struct collector_t {
  std::vector<float> left;
  int concealed = 0;
  PcmCallback callback() {
    return [this](const PcmFrame& f) {
      EXPECT_EQ(f.channels, 2);
      for (std::uint32_t i = 0; i < f.frames; ++i) {
        left.push_back(f.samples[i * 2]);
      }
      concealed += f.concealed ? 1 : 0;
    };
  }
};

} // namespace

TEST(GsAudioDecode, ToneComesOutAtItsFrequency) {
  for (bool encrypted : {false, true}) {
    AudioConfig config;
    config.encrypted = encrypted;
    config.key = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    config.key_id = 0xFFFFFFF0; // the IV counter wraps
    int error = 0;
    auto step = AudioDecodeStep::make(config, &error);
    ASSERT_TRUE(step) << error;
    AudioDecodeStats stats;
    collector_t pcm;
    std::uint16_t sequence = 0;
    for (const auto& packet : tone_packets(200)) {
      AudioUnit unit{false, sequence, packet};
      if (encrypted) {
        unit.payload = cbc_seal(config.key, config.key_id + sequence, packet);
      }
      step->decode(unit, 0, pcm.callback(), stats);
      ++sequence;
    }
    EXPECT_EQ(stats.decoded.load(), 200u);
    ASSERT_EQ(pcm.left.size(), 200u * 240u);
    const std::vector<float> settled(pcm.left.begin() + 4800, pcm.left.end());
    EXPECT_NEAR(frequency_of(settled), 1000.0, 10.0) << encrypted;
  }
}

TEST(GsAudioDecode, LossLateAndBadPayloads) {
  AudioConfig config;
  config.encrypted = true;
  std::vector<std::string> lines;
  config.logger = [&](gs_video::log::Level, std::string_view, std::string_view l) {
    lines.emplace_back(l);
  };
  auto step = AudioDecodeStep::make(config, nullptr);
  ASSERT_TRUE(step);
  AudioDecodeStats stats;
  collector_t pcm;
  const auto packets = tone_packets(3);

  step->decode({false, 1, std::vector<std::uint8_t>(35, 1)}, 0, pcm.callback(), stats);
  EXPECT_EQ(stats.decryption_failures.load(), 1u);
  EXPECT_EQ(lines.back(), "Failed to decrypt audio packet (sequence number: 1)");
  // Padding bytes that disagree.
  std::vector<std::uint8_t> bad_padding(32, 0x11);
  bad_padding[30] = 2;
  bad_padding[31] = 3;
  auto sealed = cbc_seal(config.key, 2, bad_padding);
  sealed.resize(32); // drop the real padding block: the plain text now ends in 02 03
  step->decode({false, 2, sealed}, 0, pcm.callback(), stats);
  EXPECT_EQ(stats.decryption_failures.load(), 2u);

  step->decode({true, 3, {}}, 0, pcm.callback(), stats);
  EXPECT_EQ(pcm.concealed, 1);
  EXPECT_EQ(stats.concealed.load(), 1u);

  // Seven units behind: 35 ms of backlog, so the PCM is dropped.
  step->decode({false, 4, cbc_seal(config.key, 4, packets[1])}, 7, pcm.callback(), stats);
  EXPECT_EQ(stats.dropped_late.load(), 1u);
  step->decode({false, 5, cbc_seal(config.key, 5, packets[2])}, 6, pcm.callback(), stats);
  EXPECT_EQ(stats.decoded.load(), 2u);
}

TEST(GsAudioDecode, BadLayoutIsAnOpusError) {
  AudioConfig config;
  config.channels = 2;
  config.streams = 0;
  int error = 0;
  EXPECT_FALSE(AudioDecodeStep::make(config, &error));
  EXPECT_EQ(error, OPUS_BAD_ARG);
}
