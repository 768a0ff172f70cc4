// The painter's primitives: colour blending, body-and-halo compositing, rounded rectangles,
// glyphs and text masks.
#include "coachraster_fill.h"

#include <algorithm>
#include <cmath>

namespace CoachRaster::Fill {

namespace {

// The outline around strokes, rings and arrows: a dark blue-black at this share of the
// coverage that lies outside the body.
constexpr double k_HaloRed = 10;
constexpr double k_HaloGreen = 10;
constexpr double k_HaloBlue = 18;
constexpr double k_HaloShare = 0.55;

// Rounded half away from zero into 0 to 255, as std::round would, without its library call on
// every channel of every pixel: clamped first (a value that is not a number becomes 0), then
// the fraction, split off exactly, decides. Written without branches, which the blends'
// changing coverages would mispredict.
int channel(double value) {
  const double low = value > 0.0 ? value : 0.0;
  const double clamped = low < 255.0 ? low : 255.0;
  const int whole = static_cast<int>(clamped);
  return whole + (clamped - whole >= 0.5 ? 1 : 0);
}

// A bound in pixels, kept inside [0, limit] before it becomes an int.
int bound(double value, int limit) {
  return static_cast<int>(std::clamp(value, 0.0, static_cast<double>(limit)));
}

} // namespace

Box clip(const Image& image, double lowX, double lowY, double highX, double highY) {
  if (!std::isfinite(lowX) || !std::isfinite(lowY) || !std::isfinite(highX) ||
      !std::isfinite(highY)) {
    return Box{};
  }
  Box box;
  box.x0 = bound(std::floor(lowX), image.width);
  box.y0 = bound(std::floor(lowY), image.height);
  box.x1 = bound(std::ceil(highX) + 1, image.width);
  box.y1 = bound(std::ceil(highY) + 1, image.height);
  return box;
}

namespace {

void blendPixel(std::uint32_t& pixel, std::uint32_t rgb, double coverage) {
  if (!(coverage > 0)) {
    return;
  }
  if (coverage >= 1.0) {
    // What the mix below gives at full coverage, where nothing of the old pixel is kept.
    pixel = 0xFF000000u | (rgb & 0xFFFFFFu);
    return;
  }
  const double c = coverage;
  const double keep = 1.0 - c;
  const auto mix = [&](int shift, double colour) {
    const double old = static_cast<double>((pixel >> shift) & 0xFFu);
    return static_cast<std::uint32_t>(channel(colour * c + old * keep)) << shift;
  };
  pixel = mix(24, 255.0) | mix(16, static_cast<double>((rgb >> 16) & 0xFFu)) |
          mix(8, static_cast<double>((rgb >> 8) & 0xFFu)) |
          mix(0, static_cast<double>(rgb & 0xFFu));
}

} // namespace

void blend(std::uint32_t& pixel, std::uint32_t rgb, double coverage) {
  blendPixel(pixel, rgb, coverage);
}

Haloed::Haloed(const Box& area) : box(area) {
  const std::size_t count = area.empty() ? 0
                                         : static_cast<std::size_t>(area.width()) *
                                               static_cast<std::size_t>(area.height());
  body.assign(count, 0.0f);
  halo.assign(count, 0.0f);
}

void Haloed::mark(int row, int x0, int x1) {
  if (box.empty() || x1 <= x0) {
    return;
  }
  if (written.empty()) {
    written.assign(static_cast<std::size_t>(blocks()) * static_cast<std::size_t>(box.height()), 0);
  }
  const std::size_t line =
      static_cast<std::size_t>(row - box.y0) * static_cast<std::size_t>(blocks());
  const int first = (x0 - box.x0) / k_Block;
  const int last = (x1 - 1 - box.x0) / k_Block;
  std::fill(written.begin() + static_cast<std::ptrdiff_t>(line + static_cast<std::size_t>(first)),
            written.begin() +
                static_cast<std::ptrdiff_t>(line + static_cast<std::size_t>(last) + 1),
            std::uint8_t{1});
}

namespace {

// The pixels of one row from column x0 to x1 (x1 excluded), composited.
void compositeRun(Image& image, const Haloed& shape, int row, int x0, int x1, std::uint32_t rgb,
                  double alpha) {
  const double red = static_cast<double>((rgb >> 16) & 0xFFu);
  const double green = static_cast<double>((rgb >> 8) & 0xFFu);
  const double blue = static_cast<double>(rgb & 0xFFu);
  std::uint32_t* pixels =
      image.pixels.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width);
  for (int column = x0; column < x1; ++column) {
    const std::size_t i = shape.at(column, row);
    const double g = shape.body[i];
    const double h = std::max(static_cast<double>(shape.halo[i]) - g, 0.0) * k_HaloShare;
    if (g == 0 && h == 0) {
      continue;
    }
    if (g == 1 && h == 0) {
      // Inside the body the mix below is the colour itself at the full opacity.
      blendPixel(pixels[column], rgb, std::min(alpha, 1.0));
      continue;
    }
    const double a = h * (1 - g) + g;
    if (!(a * alpha > 0)) {
      continue;
    }
    const auto mixed = [&](double colour, double outline) {
      return static_cast<std::uint32_t>(channel((colour * g + outline * h * (1 - g)) / a));
    };
    const std::uint32_t colour =
        mixed(red, k_HaloRed) << 16 | mixed(green, k_HaloGreen) << 8 | mixed(blue, k_HaloBlue);
    blendPixel(pixels[column], colour, std::min(a * alpha, 1.0));
  }
}

} // namespace

void composite(Image& image, const Haloed& shape, std::uint32_t rgb, double alpha) {
  if (shape.box.empty()) {
    return;
  }
  const int blocks = shape.blocks();
  for (int row = shape.box.y0; row < shape.box.y1; ++row) {
    if (shape.written.empty()) {
      compositeRun(image, shape, row, shape.box.x0, shape.box.x1, rgb, alpha);
      continue;
    }
    const std::uint8_t* marks =
        shape.written.data() +
        static_cast<std::size_t>(row - shape.box.y0) * static_cast<std::size_t>(blocks);
    for (int block = 0; block < blocks;) {
      if (marks[block] == 0) {
        ++block;
        continue;
      }
      const int first = block;
      while (block < blocks && marks[block] != 0) {
        ++block;
      }
      compositeRun(image, shape, row, shape.box.x0 + first * Haloed::k_Block,
                   std::min(shape.box.x0 + block * Haloed::k_Block, shape.box.x1), rgb, alpha);
    }
  }
}

void strokeSegment(Haloed& shape, const Box& near, Coach::PointF a, Coach::PointF b, double half,
                   double outline) {
  const double core = half + 0.5;
  const double reach = outline + half + 0.5;
  // Beyond `reach` both coverages are 0; squared, so that far pixels skip the root. The root of
  // a rounded square is the value itself, so the test never drops a pixel the root would keep.
  const double reachSquared = reach * reach;
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length = dx * dx + dy * dy;
  // The columns a row can reach are bounded with a margin far above the rounding of points
  // within ten million pixels; farther points, or ones that are not numbers, visit every column
  // of `near`.
  const double spare = reach + 1.0 / 64;
  constexpr double k_Far = 1e7;
  const auto within = [](Coach::PointF p) {
    return std::abs(p.x) < k_Far && std::abs(p.y) < k_Far;
  };
  const bool bounded = within(a) && within(b) && spare < k_Far;
  for (int row = near.y0; row < near.y1; ++row) {
    const double py = row + 0.5;
    int x0 = near.x0;
    int x1 = near.x1;
    if (bounded) {
      // The part of the segment within `spare` of the row, then its columns widened by what
      // is left of `spare` across at the segment's nearest height.
      const double gap = std::max({std::min(a.y, b.y) - py, py - std::max(a.y, b.y), 0.0});
      if (gap > spare) {
        continue;
      }
      double t0 = 0.0;
      double t1 = 1.0;
      if (dy != 0) {
        t0 = std::max((py - spare - a.y) / dy, 0.0);
        t1 = std::min((py + spare - a.y) / dy, 1.0);
        if (dy < 0) {
          t0 = std::max((py + spare - a.y) / dy, 0.0);
          t1 = std::min((py - spare - a.y) / dy, 1.0);
        }
      }
      if (!(t0 <= t1)) {
        continue;
      }
      const double across = std::sqrt(spare * spare - gap * gap) + 1.0 / 64;
      const double xa = a.x + t0 * dx;
      const double xb = a.x + t1 * dx;
      const double low = std::floor(std::min(xa, xb) - across - 0.5);
      const double high = std::ceil(std::max(xa, xb) + across - 0.5) + 1;
      x0 = static_cast<int>(
          std::clamp(low, static_cast<double>(near.x0), static_cast<double>(near.x1)));
      x1 = static_cast<int>(
          std::clamp(high, static_cast<double>(near.x0), static_cast<double>(near.x1)));
    }
    if (x1 <= x0) {
      continue;
    }
    shape.mark(row, x0, x1);
    const std::size_t line = shape.at(x0, row);
    float* body = shape.body.data() + line;
    float* halo = shape.halo.data() + line;
    for (int column = x0; column < x1; ++column) {
      float& g = body[column - x0];
      float& h = halo[column - x0];
      // Inside the lines drawn so far nothing can grow; the largest coverage wins, so where
      // segments overlap nothing darkens.
      if (g == 1.0f && h == 1.0f) {
        continue;
      }
      const double px = column + 0.5;
      double t = 0.0;
      if (length > 0) {
        t = std::clamp(((px - a.x) * dx + (py - a.y) * dy) / length, 0.0, 1.0);
      }
      const double ex = px - (a.x + t * dx);
      const double ey = py - (a.y + t * dy);
      const double squared = ex * ex + ey * ey;
      if (squared >= reachSquared) {
        continue;
      }
      const double dist = std::sqrt(squared);
      g = std::max(g, static_cast<float>(std::clamp(core - dist, 0.0, 1.0)));
      h = std::max(h, static_cast<float>(std::clamp(reach - dist, 0.0, 1.0)));
    }
  }
}

double roundedDistance(double px, double py, double x, double y, double w, double h,
                       double radius) {
  const double r = std::max(std::min(std::min(w, h) / 2, radius), 0.0);
  const double dx = std::abs(px - (x + w / 2)) - w / 2 + r;
  const double dy = std::abs(py - (y + h / 2)) - h / 2 + r;
  return std::min(std::max(dx, dy), 0.0) + length(std::max(dx, 0.0), std::max(dy, 0.0)) - r;
}

namespace {

// Every pixel near a rounded rectangle, with its coverage from the signed distance.
template <typename Coverage>
void eachRounded(Image& image, double x, double y, double w, double h, double radius,
                 std::uint32_t rgb, double alpha, Coverage coverage) {
  if (!(w > 0) || !(h > 0) || !(alpha > 0)) {
    return;
  }
  const Box box = clip(image, x - 1, y - 1, x + w + 1, y + h + 1);
  for (int row = box.y0; row < box.y1; ++row) {
    for (int column = box.x0; column < box.x1; ++column) {
      const double d = roundedDistance(column + 0.5, row + 0.5, x, y, w, h, radius);
      blend(image.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width) +
                         static_cast<std::size_t>(column)],
            rgb, alpha * coverage(d));
    }
  }
}

} // namespace

void fillRounded(Image& image, double x, double y, double w, double h, double radius,
                 std::uint32_t rgb, double alpha) {
  eachRounded(image, x, y, w, h, radius, rgb, alpha,
              [](double d) { return std::clamp(0.5 - d, 0.0, 1.0); });
}

void borderRounded(Image& image, double x, double y, double w, double h, double radius,
                   double border, std::uint32_t rgb, double alpha) {
  if (!(border > 0)) {
    return;
  }
  eachRounded(image, x, y, w, h, radius, rgb, alpha, [border](double d) {
    return std::clamp(border / 2 + 0.5 - std::abs(d + border / 2), 0.0, 1.0);
  });
}

void drawGlyph(Image& image, int number, double x, double y, double w, double h, int rotation,
               std::uint32_t rgb, double alpha) {
  const std::span<const std::uint8_t> mask = glyph(number);
  if (mask.empty() || !(w > 0) || !(h > 0) || !(alpha > 0)) {
    return;
  }
  const auto value = [&](int across, int down) -> double {
    if (across < 0 || down < 0 || across >= k_GlyphSide || down >= k_GlyphSide) {
      return 0.0;
    }
    return mask[static_cast<std::size_t>(down * k_GlyphSide + across)] / 255.0;
  };
  const Box box = clip(image, x, y, x + w, y + h);
  for (int row = box.y0; row < box.y1; ++row) {
    const double py = row + 0.5;
    if (py < y || py >= y + h) {
      continue;
    }
    for (int column = box.x0; column < box.x1; ++column) {
      const double px = column + 0.5;
      if (px < x || px >= x + w) {
        continue;
      }
      const double t = (px - x) / w;
      const double v = (py - y) / h;
      double across = t;
      double down = v;
      switch (rotation & 3) {
      case 1:
        across = v;
        down = 1 - t;
        break;
      case 2:
        across = 1 - t;
        down = 1 - v;
        break;
      case 3:
        across = 1 - v;
        down = t;
        break;
      default:
        break;
      }
      const double fx = k_GlyphSide * across - 0.5;
      const double fy = k_GlyphSide * down - 0.5;
      const int ix = static_cast<int>(std::floor(fx));
      const int iy = static_cast<int>(std::floor(fy));
      const double ax = fx - ix;
      const double ay = fy - iy;
      const double sample = (value(ix, iy) * (1 - ax) + value(ix + 1, iy) * ax) * (1 - ay) +
                            (value(ix, iy + 1) * (1 - ax) + value(ix + 1, iy + 1) * ax) * ay;
      blend(image.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width) +
                         static_cast<std::size_t>(column)],
            rgb, alpha * sample);
    }
  }
}

void drawMask(Image& image, const TextMask& mask, double x, double y, std::uint32_t rgb,
              double alpha) {
  if (mask.width <= 0 || mask.height <= 0 || !(alpha > 0) ||
      mask.coverage.size() <
          static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height)) {
    return;
  }
  const double left = std::round(x);
  const double top = std::round(y);
  const Box box = clip(image, left, top, left + mask.width - 1, top + mask.height - 1);
  if (box.empty()) {
    return;
  }
  for (int row = box.y0; row < box.y1; ++row) {
    const std::size_t line =
        static_cast<std::size_t>(row - top) * static_cast<std::size_t>(mask.width);
    for (int column = box.x0; column < box.x1; ++column) {
      const std::uint8_t m = mask.coverage[line + static_cast<std::size_t>(column - left)];
      blend(image.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(image.width) +
                         static_cast<std::size_t>(column)],
            rgb, alpha * m / 255.0);
    }
  }
}

} // namespace CoachRaster::Fill
