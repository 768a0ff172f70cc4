#pragma once
// Sizing a host cursor shape for the window: the host's cursor scale, the picture's scale in
// the window and the display's pixel density, at most 256 pixels a side, resampled by area
// averaging with alpha-weighted colours.

#include <cstdint>
#include <span>
#include <vector>

#include "kp_cursor/shape_cache.h"

namespace kestrove_player::cursor {

inline constexpr std::uint32_t max_shown_side = 256;

struct Scaled {
  std::vector<std::uint8_t> pixels; // RGBA, not premultiplied
  std::uint32_t width = 0, height = 0;
  std::uint32_t hotspot_x = 0, hotspot_y = 0;
};

// The cursor scale counts only when above 0.
Scaled scaled_shape(const Shape& shape, double cursor_scale, double video_scale, double backing_scale);

std::vector<std::uint8_t> resample(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t new_width, std::uint32_t new_height);

} // namespace kestrove_player::cursor
