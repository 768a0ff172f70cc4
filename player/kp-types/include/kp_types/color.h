#pragma once
// Colour description and HDR mastering metadata that travel with access units and frames.

#include <array>
#include <cstdint>

namespace kp_types::color {

enum class ColorSpace : std::uint8_t { Bt601 = 0, Bt709 = 1, Bt2020 = 2 };

enum class TransferCurve : std::uint8_t {
  Sdr = 0, // any conventional gamma curve
  Pq = 1,  // SMPTE ST 2084
  Hlg = 2, // ARIB STD-B67
};

struct VideoColor {
  bool full_range = false; // false: video range
  ColorSpace primaries = ColorSpace::Bt709;
  TransferCurve transfer = TransferCurve::Sdr;
  ColorSpace matrix = ColorSpace::Bt709;

  friend bool operator==(const VideoColor&, const VideoColor&) = default;
};

// The values and order of the control stream's HDR information message, unscaled.
struct HdrMetadata {
  struct Chromaticity {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    friend bool operator==(const Chromaticity&, const Chromaticity&) = default;
  };
  std::array<Chromaticity, 3> display_primaries{};
  Chromaticity white_point{};
  std::uint16_t max_display_luminance = 0; // cd/m²
  std::uint16_t min_display_luminance = 0; // 0.0001 cd/m²
  std::uint16_t max_content_light_level = 0;       // cd/m²
  std::uint16_t max_frame_average_light_level = 0; // cd/m²
  std::uint16_t max_full_frame_luminance = 0;

  friend bool operator==(const HdrMetadata&, const HdrMetadata&) = default;
};

} // namespace kp_types::color
