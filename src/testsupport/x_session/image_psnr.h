#pragma once
// How close a picture shown on screen is to the picture it shows: PSNR of the luma (BT.601
// weights on 8-bit RGB), with the shown rectangle resampled onto the reference's grid, so a
// stream scaled into a window compares with the desktop it came from.

#include <cstdint>
#include <vector>

namespace tf::testsupport {

// Pixels as 0xRRGGBB, row after row.
struct rgb_image_t {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  bool empty() const {
    return width <= 0 || height <= 0 ||
           pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }
  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

struct rect_t {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// A detailed picture to show on a desktop: colour gradients over the whole of it, a grid of
// flat blocks and a band of small text-like strokes, so that a picture shown at the wrong
// scale or place, with the wrong colours or not at all differs from it plainly.
rgb_image_t test_picture(int width, int height);

// The largest rectangle of the source's aspect that fits the area, centred: where a picture
// shown whole (letterboxed) lands.
rect_t fit_rect(int source_width, int source_height, int area_width, int area_height);

// Luma PSNR in dB of `shown`'s rectangle `area` against the whole of `reference`; 99 when they
// are the same, 0 when either is empty or the rectangle leaves the picture.
double luma_psnr(const rgb_image_t& reference, const rgb_image_t& shown, const rect_t& area);

} // namespace tf::testsupport
