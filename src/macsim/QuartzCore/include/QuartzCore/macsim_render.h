#pragma once
// The stand-in's rasteriser: paints a layer tree the way a window shows it, with cairo and
// pango (text in DejaVu Sans), into premultiplied 32-bit pixels 0xAARRGGBB. Everything is
// drawn as vectors at the image's own scale, so contentsScale changes nothing here.

#include <QuartzCore/CALayer.h>

#include <cstdint>
#include <vector>

namespace macsim::quartz {

struct image_t {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels; // row by row, width per row, premultiplied 0xAARRGGBB

  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The root is placed by its frame in a space of pixel_width / scale × pixel_height / scale
// points whose origin is the bottom left (a window's own space); pixels outside every layer
// stay transparent. An empty image for sizes below 1 or a scale of 0 or less.
image_t render(const CALayer& root, int pixel_width, int pixel_height, double scale);
// The same into an image painted before, whose memory it reuses: a window's layers are painted
// again at every change, and a new image each time was zeroed and faulted in anew.
void render_into(const CALayer& root, int pixel_width, int pixel_height, double scale,
                 image_t& out);

} // namespace macsim::quartz
