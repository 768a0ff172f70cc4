#include "kp_types/media.h"

namespace kp_types::media {

std::optional<VideoFormat> VideoFormat::from_quelbrook_bit(std::uint32_t bit) {
  switch (bit) {
  case 0x0001:
    return VideoFormat{false, false, VideoCodec::H264};
  case 0x0004:
    return VideoFormat{true, false, VideoCodec::H264};
  case 0x0100:
    return VideoFormat{false, false, VideoCodec::Hevc};
  case 0x0200:
    return VideoFormat{false, true, VideoCodec::Hevc};
  case 0x0400:
    return VideoFormat{true, false, VideoCodec::Hevc};
  case 0x0800:
    return VideoFormat{true, true, VideoCodec::Hevc};
  case 0x1000:
    return VideoFormat{false, false, VideoCodec::Av1};
  case 0x2000:
    return VideoFormat{false, true, VideoCodec::Av1};
  case 0x4000:
    return VideoFormat{true, false, VideoCodec::Av1};
  case 0x8000:
    return VideoFormat{true, true, VideoCodec::Av1};
  default:
    return std::nullopt;
  }
}

} // namespace kp_types::media
