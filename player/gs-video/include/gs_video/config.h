#pragma once
// The video receive configuration, built from the connection's stream parameters and copied
// into the pipeline.

#include <array>
#include <cstdint>
#include <optional>

#include "gs_video/log.h"
#include "gs_video/net.h"

namespace gs_video {

struct VideoConfig {
  std::array<std::int32_t, 4> version{}; // major, minor, build, fourth
  std::uint64_t packet_size = 0;        // video payload size, at least 16
  std::uint32_t video_format = 0;       // masks 0xF H.264, 0xF00 HEVC, 0xF000 AV1
  std::uint8_t color_space = 0;
  std::uint8_t color_range = 0;
  bool reference_frame_invalidation = false;
  bool frame_timing_extension = false;
  net::Address remote;
  std::optional<net::Address> local;
  std::array<std::uint8_t, 16> key{};
  bool encrypted = false;
  std::optional<std::array<std::uint8_t, 16>> ping_payload;
  log::Logger logger;
};

// major.minor.build at least the given one.
inline bool version_at_least(const std::array<std::int32_t, 4>& v, int major, int minor,
                             int build) {
  if (v[0] != major) {
    return v[0] > major;
  }
  if (v[1] != minor) {
    return v[1] > minor;
  }
  return v[2] >= build;
}

} // namespace gs_video
