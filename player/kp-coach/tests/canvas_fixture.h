#pragma once
// Small canvases for painting tests, and reading one pixel back.

#include <cstddef>
#include <cstdint>

#include "kp_coach/raster.h"

namespace canvas_fixture {

inline kp_coach::raster::Canvas canvas(std::int32_t w, std::int32_t h, std::uint32_t fill = 0) {
  kp_coach::raster::Canvas c;
  c.width = w;
  c.height = h;
  c.pixels.assign(static_cast<std::size_t>(w * h), fill);
  return c;
}

inline std::uint32_t px(const kp_coach::raster::Canvas& c, int x, int y) {
  return c.pixels[static_cast<std::size_t>(y * c.width + x)];
}

// Stripes of an opaque and a translucent colour, so that no run of pixels stays alike for long.
inline kp_coach::raster::Canvas striped(int w, int h) {
  kp_coach::raster::Canvas c = canvas(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      c.pixels[static_cast<std::size_t>(y * w + x)] = (x / 3 + y / 5) % 2 ? 0xFF204060 : 0x80102030;
    }
  }
  return c;
}

} // namespace canvas_fixture
