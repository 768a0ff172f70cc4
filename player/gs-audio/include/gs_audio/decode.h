#pragma once
// The audio decode step: the optional AES-128-CBC decryption of each payload and the Opus
// multistream decoder that turns it, or a lost marker (concealment), into float PCM.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "gs_video/log.h"

struct OpusMSDecoder;

namespace gs_audio {

struct AudioConfig {
  bool encrypted = false;
  std::array<std::uint8_t, 16> key{};
  std::uint32_t key_id = 0;
  std::uint32_t packet_duration_ms = 5;
  int sample_rate = 48000;
  int channels = 2;
  int streams = 1;
  int coupled_streams = 1;
  std::array<std::uint8_t, 8> mapping{0, 1};
  std::uint32_t samples_per_frame = 240; // per channel, packet duration × 48
  std::array<std::int32_t, 4> version{};
  gs_video::log::Logger logger;
};

// One entry of the unit queue: a payload to decode or a lost marker.
struct AudioUnit {
  bool lost = false;
  std::uint16_t sequence = 0;
  std::vector<std::uint8_t> payload;
};

struct PcmFrame {
  std::span<const float> samples; // interleaved, frames × channels
  std::uint32_t frames = 0;
  std::uint8_t channels = 0;
  bool concealed = false;
};

using PcmCallback = std::function<void(const PcmFrame& frame)>;

struct AudioDecodeStats {
  std::atomic<std::uint64_t> decoded{0};
  std::atomic<std::uint64_t> concealed{0};
  std::atomic<std::uint64_t> dropped_late{0};
  std::atomic<std::uint64_t> decode_errors{0};
  std::atomic<std::uint64_t> decryption_failures{0};
  std::atomic<std::uint64_t> overflow_discarded{0};
};

class AudioDecryptor {
public:
  AudioDecryptor(const AudioConfig& config);

  enum class Outcome { Payload, Conceal, Failed };
  struct Prepared {
    Outcome outcome = Outcome::Failed;
    std::span<const std::uint8_t> payload; // valid until the next call
  };
  Prepared prepare(const AudioUnit& unit);
  std::uint64_t failures() const { return failures_; }

private:
  gs_video::log::Logger logger_;
  bool encrypted_;
  std::array<std::uint8_t, 16> key_;
  std::uint32_t key_id_;
  std::vector<std::uint8_t> scratch_;
  std::optional<std::uint16_t> last_sequence_;
  std::uint64_t failures_ = 0;
};

class AudioDecodeStep {
public:
  // None with the Opus error code in *error when the decoder cannot be made.
  static std::unique_ptr<AudioDecodeStep> make(const AudioConfig& config, int* error);
  ~AudioDecodeStep();

  // depth: units still queued behind this one; PCM is dropped while they hold over 30 ms.
  void decode(const AudioUnit& unit, std::size_t depth, const PcmCallback& callback,
              AudioDecodeStats& stats);

private:
  AudioDecodeStep(const AudioConfig& config, OpusMSDecoder* decoder);

  AudioDecryptor decryptor_;
  OpusMSDecoder* decoder_;
  std::vector<float> pcm_;
  gs_video::log::Logger logger_;
  int channels_;
  std::uint32_t samples_per_frame_;
  std::uint32_t packet_duration_ms_;
};

} // namespace gs_audio
