#pragma once
// Mixes several sources of interleaved float samples on one frame timeline: each source
// writes blocks stamped with their position, blocks are summed into a ring, and a reader
// takes clamped mixed frames from a read position that only moves forward. One writer per
// source and the reader must be serialised by the owner.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace audio_source {

class mix_timeline_t {
public:
  mix_timeline_t(std::size_t source_count, int channels, std::size_t capacity, std::int64_t start);

  void write(std::size_t source, std::int64_t position, const float* samples, std::size_t frames);
  bool ready(std::int64_t position, std::size_t frames, std::size_t delay) const;
  void read(std::size_t frames, float* out);

  int channels() const { return channels_; }
  std::size_t capacity() const { return capacity_; }
  std::int64_t read_pos() const { return read_pos_; }
  std::uint64_t late_frames() const { return late_frames_; }

  // Blocks that land within this many frames of where a source left off join it seamlessly.
  static constexpr std::int64_t JOIN_FRAMES = 192;

private:
  struct source_t {
    std::int64_t next = 0;
    bool active = false;
  };

  float* row(std::int64_t position);

  int channels_;
  std::size_t capacity_;
  std::int64_t read_pos_;
  std::vector<float> ring_;
  std::vector<source_t> sources_;
  std::uint64_t late_frames_ = 0;
};

} // namespace audio_source
