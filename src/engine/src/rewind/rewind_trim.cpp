#include "rewind/rewind_trim.h"

#include <limits>

namespace rewind_mp4 {
namespace {

constexpr std::uint64_t one_second_us = 1'000'000;

// Milliseconds from the clip's start, truncated towards zero; a sample before the start
// counts negative.
std::int64_t rel_ms(std::uint64_t pts_us, std::uint64_t start_us) {
  if (pts_us >= start_us) {
    const auto ms = (pts_us - start_us) / 1000;
    return ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(ms);
  }
  return -static_cast<std::int64_t>((start_us - pts_us) / 1000);
}

bool inside(const sample_ref_t& sample, std::size_t file_size) {
  return sample.offset <= file_size && sample.size <= file_size - sample.offset;
}

trim_cut_t refused(trim_refusal_e why) {
  trim_cut_t cut;
  cut.refusal = why;
  return cut;
}

} // namespace

trim_cut_t trim_cut(const layout_t& layout, std::span<const std::uint8_t> file,
                    std::uint64_t clip_start_us, std::uint32_t duration_ms, std::int64_t start_ms,
                    std::int64_t end_ms) {
  const auto& samples = layout.video;
  if (samples.empty()) {
    return refused(trim_refusal_e::broken);
  }
  if (start_ms < 0 || end_ms <= start_ms || start_ms >= std::int64_t{duration_ms}) {
    return refused(trim_refusal_e::outside);
  }
  std::size_t first = 0;
  for (std::size_t i = 0;
       i < samples.size() && rel_ms(samples[i].pts_us, clip_start_us) <= start_ms; ++i) {
    if (samples[i].key) {
      first = i;
    }
  }
  std::size_t stop = samples.size();
  std::uint64_t end_us = layout.end_us;
  if (end_ms < std::int64_t{duration_ms}) {
    for (std::size_t i = first + 1; i < samples.size(); ++i) {
      if (samples[i].key && rel_ms(samples[i].pts_us, clip_start_us) >= end_ms) {
        stop = i;
        end_us = samples[i].pts_us;
        break;
      }
    }
  }
  const std::uint64_t start_us = samples[first].pts_us;
  if (end_us <= start_us || end_us - start_us < one_second_us) {
    return refused(trim_refusal_e::too_short);
  }

  trim_cut_t cut;
  cut.first = first;
  cut.stop = stop;
  cut.start_us = start_us;
  cut.end_us = end_us;
  cut.video.reserve(stop - first);
  for (std::size_t i = first; i < stop; ++i) {
    const auto& sample = samples[i];
    if (!inside(sample, file.size())) {
      return refused(trim_refusal_e::broken);
    }
    cut.video.push_back({.pts_us = sample.pts_us,
                         .data = file.data() + sample.offset,
                         .size = sample.size,
                         .key = sample.key,
                         .length_prefixed = true});
    if (sample.key) {
      cut.key_bytes += sample.size;
    }
  }
  for (const auto& sample : layout.audio) {
    const bool before_end = sample.pts_us < end_us;
    const bool reaches_start =
        sample.pts_us >= start_us || start_us - sample.pts_us <= trim_audio_frame_us;
    if (!before_end || !reaches_start) {
      continue;
    }
    if (!inside(sample, file.size())) {
      return refused(trim_refusal_e::broken);
    }
    cut.audio.push_back({.pts_us = sample.pts_us,
                         .data = file.data() + sample.offset,
                         .size = sample.size,
                         .duration = sample.duration});
  }
  return cut;
}

} // namespace rewind_mp4
