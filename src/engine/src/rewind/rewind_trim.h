#pragma once
// Cutting a shorter clip out of a written progressive MP4 without re-encoding: which of its
// samples go into the new file. Pure: no state, no locks, any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "rewind/rewind_mp4.h"

namespace rewind_mp4 {

enum class trim_refusal_e : std::uint8_t {
  none = 0,
  outside = 1,   // the asked cut does not start inside the clip, or ends before it starts
  too_short = 2, // under a second between the chosen key frames
  broken = 3,    // the layout points outside the file, or has no video
};

// The cut: video samples [first, stop) of the layout, from start_us to end_us. The samples
// point into the source file's bytes (already length-prefixed), so they live as long as it.
struct trim_cut_t {
  trim_refusal_e refusal = trim_refusal_e::none;
  std::size_t first = 0;
  std::size_t stop = 0;
  std::uint64_t start_us = 0;
  std::uint64_t end_us = 0;
  std::vector<video_sample_t> video;
  std::vector<audio_sample_t> audio;
  std::uint64_t key_bytes = 0; // the kept key samples' sizes together
};

// How long one 1024-sample AAC frame at 48 kHz lasts, rounded up: a frame starting less than
// this before the cut is kept so the cut's first moment has sound.
inline constexpr std::uint64_t trim_audio_frame_us = 21'334;

// The samples of file (written with layout) that make the cut from start_ms to end_ms of a
// clip beginning at clip_start_us and lasting duration_ms. The new clip begins at the key
// frame at or before start_ms and ends at the key frame at or after end_ms, or at the clip's
// end; end_ms may lie past it.
trim_cut_t trim_cut(const layout_t& layout, std::span<const std::uint8_t> file,
                    std::uint64_t clip_start_us, std::uint32_t duration_ms, std::int64_t start_ms,
                    std::int64_t end_ms);

} // namespace rewind_mp4
