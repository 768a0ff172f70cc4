#pragma once
// The colour description an H.264 or HEVC SPS carries in its VUI, which a format
// description made from parameter sets reports in its extensions.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace macsim::cm {

struct sps_colour_t {
  bool full_range = false;
  bool described = false; // the three code points below were signalled
  int primaries = 2;
  int transfer = 2;
  int matrix = 2;
};

// Nullopt when the SPS cannot be read or carries no video signal type.
std::optional<sps_colour_t> h264_sps_colour(const std::uint8_t* nal, std::size_t size);
std::optional<sps_colour_t> hevc_sps_colour(const std::uint8_t* nal, std::size_t size);

} // namespace macsim::cm
