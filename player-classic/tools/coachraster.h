#pragma once
// The coach scene's software painter: marks, pointers, tags and the tools' items drawn with
// anti-aliasing into a 32-bit image in memory, for the overlay surface when no native layer
// is at hand. It also holds the artwork both painters share: the glyph table and the pointer
// arrow.

#include "coachmodel.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace CoachRaster {

// Premultiplied 0xAARRGGBB pixels, rows top to bottom without padding; 0 is transparent.
struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint32_t> pixels;

  // Negative sizes become 0; every pixel becomes 0.
  void resize(int width, int height);
  void clear();
};

// One line of text as coverage bytes, rows top to bottom. Width or height 0 draws nothing.
struct TextMask {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> coverage;
};

// The coverage of a text at a size in image pixels, bold or not.
using TextFunction = std::function<TextMask(const std::string& text, double size, bool bold)>;

// Clears the image and draws the scene over it. Scene positions are window points;
// pixelScale is image pixels per point and uiScale enlarges the marks' decorations. Either at
// 0 or below counts as 1. Without a text function every text is empty.
void paint(Image& image, const Coach::Scene& scene, double pixelScale, double uiScale,
           const TextFunction& text);

inline constexpr int k_GlyphCount = 49;
inline constexpr int k_GlyphSide = 60;

// The 60 x 60 coverage of a glyph, rows top to bottom; empty for a number outside 0 to 48.
std::span<const std::uint8_t> glyph(int number);

// The pointer arrow in points from the pointer's position, tip first, y downwards.
inline constexpr std::array<Coach::PointF, 7> k_PointerArrow = {{
    {0.0, 0.0},
    {0.0, 15.5},
    {4.4, 11.3},
    {7.3, 17.8},
    {10.1, 16.6},
    {7.3, 10.2},
    {13.3, 10.2},
}};

// The colour of tag and edge texts and of the edge chevron.
inline constexpr std::uint32_t k_TagInk = 0x0C0C14;

} // namespace CoachRaster
