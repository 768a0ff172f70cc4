#include "audio/mix_timeline.h"

#include <algorithm>

namespace audio_source {

mix_timeline_t::mix_timeline_t(std::size_t source_count, int channels, std::size_t capacity,
                               std::int64_t start)
    : channels_{std::max(channels, 1)}, capacity_{std::max<std::size_t>(capacity, 1)},
      read_pos_{start}, ring_(std::size_t(channels_) * capacity_, 0.0f), sources_(source_count) {}

float* mix_timeline_t::row(std::int64_t position) {
  const auto cap = std::int64_t(capacity_);
  const std::int64_t r = ((position % cap) + cap) % cap;
  return ring_.data() + std::size_t(r) * std::size_t(channels_);
}

void mix_timeline_t::write(std::size_t source, std::int64_t position, const float* samples,
                           std::size_t frames) {
  if (frames == 0 || source >= sources_.size()) {
    return;
  }
  source_t& src = sources_[source];
  if (src.active && position >= src.next - JOIN_FRAMES && position <= src.next + JOIN_FRAMES) {
    position = src.next; // absorb small timing jitter so consecutive blocks join exactly
  }
  src.next = position + std::int64_t(frames);
  src.active = true;

  std::size_t skip = 0;
  if (position < read_pos_) {
    skip = std::size_t(std::min<std::int64_t>(read_pos_ - position, std::int64_t(frames)));
    late_frames_ += skip;
    if (skip == frames) {
      return;
    }
  }
  if (!samples) {
    return;
  }
  const std::int64_t limit = read_pos_ + std::int64_t(capacity_);
  for (std::size_t f = skip; f < frames; ++f) {
    const std::int64_t pos = position + std::int64_t(f);
    if (pos >= limit) {
      break; // never overwrite frames that have not been read
    }
    float* cell = row(pos);
    const float* in = samples + f * std::size_t(channels_);
    for (int c = 0; c < channels_; ++c) {
      cell[c] += in[c];
    }
  }
}

bool mix_timeline_t::ready(std::int64_t position, std::size_t frames, std::size_t delay) const {
  return position >= read_pos_ + std::int64_t(frames) + std::int64_t(delay);
}

void mix_timeline_t::read(std::size_t frames, float* out) {
  for (std::size_t f = 0; f < frames; ++f) {
    float* cell = row(read_pos_ + std::int64_t(f));
    for (int c = 0; c < channels_; ++c) {
      out[f * std::size_t(channels_) + std::size_t(c)] = std::clamp(cell[c], -1.0f, 1.0f);
      cell[c] = 0.0f;
    }
  }
  read_pos_ += std::int64_t(frames);
}

} // namespace audio_source
