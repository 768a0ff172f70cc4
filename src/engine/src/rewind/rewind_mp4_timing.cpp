#include "rewind/rewind_mp4_timing.h"

#include <limits>

namespace rewind_mp4 {
namespace {
constexpr std::uint64_t us_per_second = 1'000'000;
constexpr std::uint64_t video_rate = 90'000;
constexpr std::uint64_t audio_rate = 48'000;
constexpr std::uint64_t mdat_wide_from_mib = 4095;
}  // namespace

std::uint64_t ticks_since(std::uint64_t us, std::uint64_t base_us, std::uint64_t rate) {
  if (us <= base_us) {
    return 0;
  }
  return ((us - base_us) * rate + us_per_second / 2) / us_per_second;
}

video_timing_t video_timing(std::span<const video_sample_t> video, std::uint64_t base_us,
                            std::uint64_t end_us) {
  video_timing_t timing;
  timing.decode.reserve(video.size());
  timing.duration.reserve(video.size());
  for (const auto& sample : video) {
    std::uint64_t decode = ticks_since(sample.pts_us, base_us, video_rate);
    if (!timing.decode.empty() && decode <= timing.decode.back()) {
      decode = timing.decode.back() + 1;
    }
    timing.decode.push_back(decode);
  }
  const auto clamp = [](std::uint64_t ticks) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(ticks, std::numeric_limits<std::uint32_t>::max()));
  };
  for (std::size_t i = 0; i + 1 < timing.decode.size(); ++i) {
    timing.duration.push_back(clamp(timing.decode[i + 1] - timing.decode[i]));
  }
  if (!timing.decode.empty()) {
    const std::uint64_t end = ticks_since(end_us, base_us, video_rate);
    const std::uint64_t last = timing.decode.back();
    timing.duration.push_back(end_us > base_us && end > last ? clamp(end - last) : 1);
  }
  return timing;
}

std::int64_t audio_offset_ticks(std::uint64_t first_audio_us, std::uint64_t first_video_us) {
  if (first_audio_us >= first_video_us) {
    return static_cast<std::int64_t>(ticks_since(first_audio_us, first_video_us, audio_rate));
  }
  return -static_cast<std::int64_t>(ticks_since(first_video_us, first_audio_us, audio_rate));
}

std::uint64_t avcc_bytes(std::span<const std::uint8_t> access_unit) {
  std::uint64_t bytes = 0;
  for (const auto unit : split_annexb(access_unit)) {
    const auto type = unit[0] & 0x1F;
    if (type != 7 && type != 8 && type != 9) {
      bytes += 4 + unit.size();
    }
  }
  return bytes;
}

bool wide_mdat(std::uint64_t payload_bytes) {
  return (payload_bytes >> 20) >= mdat_wide_from_mib;
}

bool wide_chunk_offsets(std::uint64_t bytes_before_payload, std::uint64_t last_chunk_offset,
                        std::uint64_t payload_bytes) {
  return wide_mdat(payload_bytes) ||
         bytes_before_payload + last_chunk_offset > std::numeric_limits<std::uint32_t>::max();
}

}  // namespace rewind_mp4
