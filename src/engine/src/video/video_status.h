#pragma once
// What the video module tells the rest of the engine about its state: the last captured
// display and what the last encoder probe offered.

#include <array>
#include <cstdint>
#include <optional>

namespace video {

struct captured_display_t {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  bool hdr = false;
};

// The last captured display, or nothing when none has been captured since start.
std::optional<captured_display_t> captured_display();

// 0 to 5: above 1 offered, 3 or 5 with 10-bit, 4 or 5 with 10-bit 4:4:4.
extern int active_hevc_mode;
extern int active_av1_mode;

// Indexed H.264, HEVC, AV1.
extern std::array<bool, 3> last_encoder_probe_supported_yuv444_for_codec;
extern std::array<bool, 3> last_encoder_probe_supported_dynamic_range_for_codec;
extern std::array<bool, 3> last_encoder_probe_supported_dynamic_range_yuv444_for_codec;

} // namespace video
