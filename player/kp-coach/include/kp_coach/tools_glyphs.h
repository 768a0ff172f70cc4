#pragma once
// The tools bar's glyph table: two 60 x 60 coverage bitmaps (plain and alternate) for each
// glyph number 0 to 24, one byte of coverage per pixel, row after row.

#include <cstdint>

namespace kp_coach::glyphs {

inline constexpr int tool_glyph_count = 25;
inline constexpr int tool_bitmap_size = 60;

// Bitmap 2 * glyph + alt; glyph numbers past the table give null.
const std::uint8_t* tool_bitmap(std::uint8_t glyph, bool alt);

} // namespace kp_coach::glyphs
