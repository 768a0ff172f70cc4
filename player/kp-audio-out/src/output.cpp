#include "kp_audio_out/output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>

namespace kp_audio_out::output {

std::string AudioError::text() const {
  switch (kind_) {
  case Kind::NoOutputDevice: return "no audio output device";
  case Kind::CallFailed: {
    char code[32];
    std::snprintf(code, sizeof code, "%d (0x%x)", int(status_), unsigned(std::uint32_t(status_)));
    return call_ + " failed: " + code;
  }
  case Kind::UnsupportedChannelCount:
    return "unsupported channel count " + std::to_string(channels_) + " (2, 6 or 8)";
  }
  return {};
}

std::uint64_t samples_for(std::uint32_t channels, std::uint32_t sample_rate, double millis) {
  const double frames = std::round(double(sample_rate) * millis / 1000.0);
  return frames > 0 ? std::uint64_t(channels) * std::uint64_t(frames) : 0;
}

RenderState::RenderState(ring::Consumer ring, std::uint64_t channels,
                         std::uint64_t prime_threshold)
    : ring_{std::move(ring)}, channels_{channels}, prime_threshold_{prime_threshold} {}

void RenderState::fill(float* buffer, std::uint64_t count, std::uint64_t host_time) {
  const std::uint64_t previous = last_host_time.exchange(host_time, std::memory_order_relaxed);
  if (previous != 0 && host_time > previous) {
    const std::uint64_t gap = host_time - previous;
    std::uint64_t seen = largest_callback_gap.load(std::memory_order_relaxed);
    while (gap > seen &&
           !largest_callback_gap.compare_exchange_weak(seen, gap, std::memory_order_relaxed)) {
    }
  }
  callbacks.fetch_add(1, std::memory_order_relaxed);
  frames_per_callback.store(count / channels_, std::memory_order_relaxed);

  if (const std::uint64_t skip = skip_request.exchange(0, std::memory_order_acq_rel); skip != 0) {
    ring_.skip(skip);
  }
  if (priming.load(std::memory_order_relaxed)) {
    if (ring_.filled() < std::max(prime_threshold_, count)) {
      std::fill_n(buffer, count, 0.0f);
      return;
    }
    priming.store(false, std::memory_order_relaxed);
  }
  const std::uint64_t n = ring_.pop(buffer, count);
  if (n < count) {
    std::fill(buffer + n, buffer + count, 0.0f);
    under_runs.fetch_add(1, std::memory_order_relaxed);
    missing_frames.fetch_add((count - n) / channels_, std::memory_order_relaxed);
    priming.store(true, std::memory_order_relaxed);
  }
}

Queue::Queue(std::uint32_t sample_rate, float target_millis, float max_millis, float prime_millis,
             std::uint16_t channels)
    : Queue{ring::ring(samples_for(channels, sample_rate, 200.0)), sample_rate, target_millis,
            max_millis, prime_millis, channels} {}

Queue::Queue(std::pair<ring::Producer, ring::Consumer> ring, std::uint32_t sample_rate,
             float target_millis, float max_millis, float prime_millis, std::uint16_t channels)
    : ring_{std::move(ring.first)},
      state_{std::make_shared<RenderState>(std::move(ring.second), channels,
                                           samples_for(channels, sample_rate, prime_millis))},
      sample_rate_{sample_rate}, target_millis_{target_millis}, max_millis_{max_millis},
      prime_millis_{prime_millis}, channels_{channels} {}

void Queue::write(const float* samples, std::uint64_t count) {
  const std::uint64_t frame = std::max<std::uint64_t>(channels_, 1);
  const std::uint64_t in_ring = ring_.filled();
  const std::uint64_t skip = state_->skip_request.load(std::memory_order_acquire);
  const std::uint64_t queued = in_ring > skip ? in_ring - skip : 0;

  const std::uint64_t max = samples_for(channels_, sample_rate_, max_millis_);
  if (queued + count > max) {
    const std::uint64_t keep =
        std::max(samples_for(channels_, sample_rate_, target_millis_), count);
    std::uint64_t drop = queued + count > keep ? queued + count - keep : 0;
    drop = std::min(drop, queued);
    drop -= drop % frame;
    if (drop != 0) {
      state_->skip_request.fetch_add(drop, std::memory_order_acq_rel);
      trimmed_total_ += drop;
    }
  }

  std::uint64_t free = ring_.capacity() - in_ring;
  free -= free % frame;
  const std::uint64_t n = std::min(free, count);
  ring_.push(samples, n);
  overflow_total_ += count - n;
}

} // namespace kp_audio_out::output
