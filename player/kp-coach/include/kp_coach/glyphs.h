#pragma once
// Coverage icons, 60 x 60 bytes each, row after row.

#include <array>
#include <cstdint>

namespace kp_coach::glyphs {

inline constexpr int icon_size = 60;

// A chevron pointing right, like a greater-than sign.
extern const std::array<std::uint8_t, icon_size * icon_size> CHEVRON;

} // namespace kp_coach::glyphs
