#include "kp_cursor/scale.h"

#include <algorithm>
#include <cmath>

namespace kestrove_player::cursor {

namespace {

std::uint32_t side(double v) {
  const double r = std::round(v); // halves away from zero
  if (!(r >= 1)) return 1;        // also NaN
  return static_cast<std::uint32_t>(std::min(r, double(max_shown_side)));
}

std::uint32_t hotspot(std::uint32_t at, std::uint32_t new_size, std::uint32_t old_size) {
  const double v = std::round(double(at) * new_size / old_size);
  return static_cast<std::uint32_t>(std::clamp(v, 0.0, double(new_size - 1)));
}

} // namespace

Scaled scaled_shape(const Shape& shape, double cursor_scale, double video_scale, double backing_scale) {
  double total = backing_scale * video_scale * (cursor_scale > 0 ? cursor_scale : 1.0);
  double w = shape.width * total, h = shape.height * total;
  const double larger = std::max(w, h);
  if (larger > max_shown_side) {
    w = w * max_shown_side / larger;
    h = h * max_shown_side / larger;
  }
  Scaled out;
  out.width = side(w);
  out.height = side(h);
  out.pixels = resample(shape.pixels, shape.width, shape.height, out.width, out.height);
  out.hotspot_x = hotspot(shape.hotspot_x, out.width, shape.width);
  out.hotspot_y = hotspot(shape.hotspot_y, out.height, shape.height);
  return out;
}

std::vector<std::uint8_t> resample(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t new_width, std::uint32_t new_height) {
  std::vector<std::uint8_t> out(std::size_t{new_width} * new_height * 4, 0);
  if (width == 0 || height == 0 || new_width == 0 || new_height == 0 ||
      pixels.size() < std::size_t{width} * height * 4)
    return out;
  const double sx = double(width) / new_width, sy = double(height) / new_height;
  for (std::uint32_t j = 0; j < new_height; ++j) {
    const double y0 = j * sy, y1 = (j + 1) * sy;
    const auto ya = static_cast<std::uint32_t>(std::floor(y0));
    const auto yb = std::min<std::uint32_t>(height, static_cast<std::uint32_t>(std::ceil(y1)));
    for (std::uint32_t i = 0; i < new_width; ++i) {
      const double x0 = i * sx, x1 = (i + 1) * sx;
      const auto xa = static_cast<std::uint32_t>(std::floor(x0));
      const auto xb = std::min<std::uint32_t>(width, static_cast<std::uint32_t>(std::ceil(x1)));
      double alpha = 0, area = 0, colour[3] = {0, 0, 0};
      for (std::uint32_t y = ya; y < yb; ++y) {
        const double oh = std::min(y1, double(y + 1)) - std::max(y0, double(y));
        if (oh <= 0) continue;
        for (std::uint32_t x = xa; x < xb; ++x) {
          const double ow = std::min(x1, double(x + 1)) - std::max(x0, double(x));
          if (ow <= 0) continue;
          const double wgt = ow * oh;
          const std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 4];
          alpha += wgt * p[3];
          for (int c = 0; c < 3; ++c) colour[c] += wgt * p[3] * p[c];
          area += wgt;
        }
      }
      if (alpha > 0 && area > 0) {
        std::uint8_t* q = &out[(std::size_t{j} * new_width + i) * 4];
        for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>(std::min(255.0, std::round(colour[c] / alpha)));
        q[3] = static_cast<std::uint8_t>(std::min(255.0, std::round(alpha / area)));
      }
    }
  }
  return out;
}

} // namespace kestrove_player::cursor
