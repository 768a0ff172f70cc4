#pragma once
// The writer's side of sound output: the ring the decode thread fills, the state the render
// callback drains it by, and the rules that keep latency low (trim a backlog above the
// maximum back to the target, stay silent until the priming amount is buffered, re-prime
// after an under-run). Nothing here blocks, locks on the render path, or fails.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "kp_audio_out/ring.h"

namespace kp_audio_out::output {

struct OutputConfig {
  std::uint32_t sample_rate = 48'000;
  float target_millis = 10.0f;
  float max_millis = 30.0f;
  float prime_millis = 5.0f;
  std::uint16_t channels = 2;
  std::uint32_t io_buffer_frames = 240;
};

class AudioError {
public:
  enum class Kind { NoOutputDevice, CallFailed, UnsupportedChannelCount };

  static AudioError no_output_device() { return AudioError{Kind::NoOutputDevice, {}, 0, 0}; }
  static AudioError call_failed(std::string call, std::int32_t status) {
    return AudioError{Kind::CallFailed, std::move(call), status, 0};
  }
  static AudioError unsupported_channel_count(std::uint16_t channels) {
    return AudioError{Kind::UnsupportedChannelCount, {}, 0, channels};
  }

  Kind kind() const { return kind_; }
  const std::string& call() const { return call_; }
  std::int32_t status() const { return status_; }
  std::uint16_t channels() const { return channels_; }
  std::string text() const;

private:
  AudioError(Kind kind, std::string call, std::int32_t status, std::uint16_t channels)
      : kind_{kind}, call_{std::move(call)}, status_{status}, channels_{channels} {}

  Kind kind_;
  std::string call_;
  std::int32_t status_;
  std::uint16_t channels_;
};

// channels × round(sample_rate × millis / 1000), rounded half away from zero.
std::uint64_t samples_for(std::uint32_t channels, std::uint32_t sample_rate, double millis);

class RenderState {
public:
  RenderState(ring::Consumer ring, std::uint64_t channels, std::uint64_t prime_threshold);

  // Fills count samples of buffer on the render thread; host_time in host clock ticks.
  void fill(float* buffer, std::uint64_t count, std::uint64_t host_time);

  std::uint64_t channels() const { return channels_; }
  std::uint64_t prime_threshold() const { return prime_threshold_; }

  std::atomic<std::uint64_t> skip_request{0};
  std::atomic<std::uint64_t> callbacks{0};
  std::atomic<std::uint64_t> frames_per_callback{0};
  std::atomic<std::uint64_t> under_runs{0};
  std::atomic<std::uint64_t> missing_frames{0};
  std::atomic<std::uint64_t> last_host_time{0};
  std::atomic<std::uint64_t> largest_callback_gap{0};
  std::atomic<std::uint64_t> device_changes{0};
  std::atomic<bool> priming{true};
  std::atomic<bool> device_changed{false};

private:
  ring::Consumer ring_;
  std::uint64_t channels_;
  std::uint64_t prime_threshold_;
};

class Queue {
public:
  // Ring of 200 milliseconds; the render state starts priming.
  Queue(std::uint32_t sample_rate, float target_millis, float max_millis, float prime_millis,
        std::uint16_t channels);

  // count interleaved samples (frames × channels). Never blocks, never fails.
  void write(const float* samples, std::uint64_t count);

  const std::shared_ptr<RenderState>& state() const { return state_; }
  std::uint64_t capacity() const { return ring_.capacity(); }
  std::uint64_t trimmed_total() const { return trimmed_total_; }
  std::uint64_t overflow_total() const { return overflow_total_; }

private:
  Queue(std::pair<ring::Producer, ring::Consumer> ring, std::uint32_t sample_rate,
        float target_millis, float max_millis, float prime_millis, std::uint16_t channels);

  ring::Producer ring_;
  std::shared_ptr<RenderState> state_;
  std::uint64_t trimmed_total_ = 0;
  std::uint64_t overflow_total_ = 0;
  std::uint32_t sample_rate_;
  float target_millis_;
  float max_millis_;
  float prime_millis_;
  std::uint16_t channels_;
};

} // namespace kp_audio_out::output
