#include "gs_audio/decode.h"

#include <string>

#include <opus/opus_multistream.h>
#include <openssl/evp.h>

namespace gs_audio {

namespace {

constexpr char kStreamTarget[] = "gs_audio::stream";
constexpr std::size_t kScratchSize = 1416;
constexpr std::uint32_t kLateLimitMs = 30;

} // namespace

AudioDecryptor::AudioDecryptor(const AudioConfig& config)
    : logger_{config.logger}, encrypted_{config.encrypted}, key_{config.key},
      key_id_{config.key_id}, scratch_(kScratchSize) {}

AudioDecryptor::Prepared AudioDecryptor::prepare(const AudioUnit& unit) {
  using gs_video::log::Level;
  if (unit.lost) {
    return {Outcome::Conceal, {}};
  }
  if (last_sequence_ && unit.sequence != static_cast<std::uint16_t>(*last_sequence_ + 1)) {
    gs_video::log::write(logger_, Level::Debug, kStreamTarget,
                         "Network dropped audio data (expected " +
                             std::to_string(static_cast<std::uint16_t>(*last_sequence_ + 1)) +
                             ", but received " + std::to_string(unit.sequence) + ")");
  }
  last_sequence_ = unit.sequence;
  if (!encrypted_) {
    return {Outcome::Payload, unit.payload};
  }

  const std::size_t n = unit.payload.size();
  bool ok = n > 0 && n % 16 == 0 && n <= scratch_.size();
  if (ok) {
    std::array<std::uint8_t, 16> iv{};
    const std::uint32_t counter = key_id_ + unit.sequence;
    for (int i = 0; i < 4; ++i) {
      iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter >> (24 - 8 * i));
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int out = 0;
    ok = ctx != nullptr &&
         EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key_.data(), iv.data()) == 1 &&
         EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
         EVP_DecryptUpdate(ctx, scratch_.data(), &out, unit.payload.data(),
                           static_cast<int>(n)) == 1 &&
         static_cast<std::size_t>(out) == n;
    EVP_CIPHER_CTX_free(ctx);
  }
  std::size_t plain = 0;
  if (ok) {
    const std::uint8_t pad = scratch_[n - 1];
    ok = pad >= 1 && pad <= 16;
    for (std::size_t i = 0; ok && i < pad; ++i) {
      ok = scratch_[n - 1 - i] == pad;
    }
    plain = ok ? n - pad : 0;
  }
  if (!ok) {
    ++failures_;
    gs_video::log::write(logger_, Level::Warn, kStreamTarget,
                         "Failed to decrypt audio packet (sequence number: " +
                             std::to_string(unit.sequence) + ")");
    return {Outcome::Failed, {}};
  }
  return {Outcome::Payload, {scratch_.data(), plain}};
}

std::unique_ptr<AudioDecodeStep> AudioDecodeStep::make(const AudioConfig& config, int* error) {
  int rc = OPUS_OK;
  OpusMSDecoder* decoder = opus_multistream_decoder_create(
      config.sample_rate, config.channels, config.streams, config.coupled_streams,
      config.mapping.data(), &rc);
  if (rc != OPUS_OK || decoder == nullptr) {
    if (decoder != nullptr) {
      opus_multistream_decoder_destroy(decoder);
    }
    if (error != nullptr) {
      *error = rc != OPUS_OK ? rc : OPUS_ALLOC_FAIL;
    }
    return nullptr;
  }
  return std::unique_ptr<AudioDecodeStep>{new AudioDecodeStep{config, decoder}};
}

AudioDecodeStep::AudioDecodeStep(const AudioConfig& config, OpusMSDecoder* decoder)
    : decryptor_{config}, decoder_{decoder},
      pcm_(static_cast<std::size_t>(config.samples_per_frame) *
           static_cast<std::size_t>(config.channels)),
      logger_{config.logger}, channels_{config.channels},
      samples_per_frame_{config.samples_per_frame},
      packet_duration_ms_{config.packet_duration_ms} {}

AudioDecodeStep::~AudioDecodeStep() {
  opus_multistream_decoder_destroy(decoder_);
}

void AudioDecodeStep::decode(const AudioUnit& unit, std::size_t depth,
                             const PcmCallback& callback, AudioDecodeStats& stats) {
  const auto prepared = decryptor_.prepare(unit);
  if (prepared.outcome == AudioDecryptor::Outcome::Failed) {
    stats.decryption_failures.store(decryptor_.failures());
    return;
  }
  const bool conceal = prepared.outcome == AudioDecryptor::Outcome::Conceal;
  const int result = opus_multistream_decode_float(
      decoder_, conceal ? nullptr : prepared.payload.data(),
      conceal ? 0 : static_cast<opus_int32>(prepared.payload.size()), pcm_.data(),
      static_cast<int>(samples_per_frame_), 0);
  if (result < 0) {
    gs_video::log::write(logger_, gs_video::log::Level::Warn, kStreamTarget,
                         "Opus decode failed: " + std::to_string(result));
    ++stats.decode_errors;
    return;
  }
  if (depth * packet_duration_ms_ > kLateLimitMs) {
    ++stats.dropped_late;
    return;
  }
  if (result > 0 && callback) {
    PcmFrame frame;
    frame.frames = static_cast<std::uint32_t>(result);
    frame.channels = static_cast<std::uint8_t>(channels_);
    frame.samples = {pcm_.data(), frame.frames * frame.channels};
    frame.concealed = conceal;
    callback(frame);
  }
  ++stats.decoded;
  if (conceal) {
    ++stats.concealed;
  }
}

} // namespace gs_audio
