#pragma once
// The video format the host chose and the compressed frame the receive side hands to the
// decoder.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kp_types/clock.h"
#include "kp_types/color.h"

namespace kp_types::media {

enum class VideoCodec : std::uint8_t { H264 = 0, Hevc = 1, Av1 = 2 };

struct VideoFormat {
  bool yuv444 = false;  // false: 4:2:0
  bool ten_bit = false; // false: 8-bit
  VideoCodec codec = VideoCodec::H264;

  // One bit of the protocol's video-format mask; none unless exactly one known bit is set.
  static std::optional<VideoFormat> from_quelbrook_bit(std::uint32_t bit);

  friend bool operator==(const VideoFormat&, const VideoFormat&) = default;
};

using VideoColor = color::VideoColor;

// One complete compressed frame. Its bytes are shared and read-only: Annex B NAL units with
// start codes for H.264 and HEVC, a temporal unit of OBUs for AV1.
struct AccessUnit {
  std::optional<std::uint64_t> source_time_us; // host capture time on the host's clock
  clock::Instant received_at{};
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  std::optional<color::HdrMetadata> hdr;
  VideoColor color{};
  std::uint32_t frame_number = 0;
  std::uint32_t rtp_timestamp = 0; // 90 kHz
  bool key_frame = false;
};

} // namespace kp_types::media
