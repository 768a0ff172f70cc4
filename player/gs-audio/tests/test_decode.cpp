#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opus/opus_multistream.h>
#include <openssl/evp.h>

#include "audio_fixtures.h"
#include "gs_audio/decode.h"

using namespace gs_audio;
using namespace gs_audio_test;

namespace {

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
