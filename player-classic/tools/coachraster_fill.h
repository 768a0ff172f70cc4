#pragma once
// The painter's primitives over an image: blending a colour at a coverage, the outlined
// shapes' body-and-halo compositing, rounded rectangles, glyphs and text masks. Each touches
// only the pixels of its own box, clipped to the image.

#include "coachraster.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace CoachRaster::Fill {

// Columns x0 to x1 and rows y0 to y1, the ends excluded, inside the image.
struct Box {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};

// From floor(lowX) to ceil(highX) and the same for y, both ends included, clipped to the
// image; empty when a bound is not a number.
Box clip(const Image& image, double lowX, double lowY, double highX, double highY);

// Source-over of an opaque colour at a coverage onto one premultiplied pixel.
void blend(std::uint32_t& pixel, std::uint32_t rgb, double coverage);

// Two coverage buffers over a shape's box: the shape itself and the dark outline around it.
// A shape that covers only part of its box, such as a long stroke, marks the runs of columns
// it wrote, and compositing visits only those; a shape that marks none is composited whole.
struct Haloed {
  static constexpr int k_Block = 8; // columns per mark

  Box box;
  std::vector<float> body;
  std::vector<float> halo;
  std::vector<std::uint8_t> written; // per row, one byte per block of columns; empty: all

  explicit Haloed(const Box& area);
  std::size_t at(int column, int row) const {
    return static_cast<std::size_t>(row - box.y0) * static_cast<std::size_t>(box.width()) +
           static_cast<std::size_t>(column - box.x0);
  }
  int blocks() const { return (box.width() + k_Block - 1) / k_Block; }
  // Marks columns x0 to x1 (x1 excluded) of a row inside the box as written.
  void mark(int row, int x0, int x1);
};

// The distance from a point to the segment from a to b.
inline double segmentDistance(double px, double py, Coach::PointF a, Coach::PointF b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length = dx * dx + dy * dy;
  double t = 0.0;
  if (length > 0) {
    t = std::clamp(((px - a.x) * dx + (py - a.y) * dy) / length, 0.0, 1.0);
  }
  const double x = px - (a.x + t * dx);
  const double y = py - (a.y + t * dy);
  return std::sqrt(x * x + y * y);
}

// A round-capped segment from a to b into the shape, of half width `half` with the outline
// `outline` beyond it; where it overlaps what is there the larger coverage stays. Only the
// pixels of `near` (inside the shape's box) that the segment can reach are visited.
void strokeSegment(Haloed& shape, const Box& near, Coach::PointF a, Coach::PointF b, double half,
                   double outline);

// The body in the colour over its halo in the outline colour, at the given opacity.
void composite(Image& image, const Haloed& shape, std::uint32_t rgb, double alpha);

// The length of (x, y). Every pixel of a shape asks for it, and the library's hypot, which
// guards against overflow far beyond any image, costs several times a square root.
inline double length(double x, double y) {
  return std::sqrt(x * x + y * y);
}

// Signed distance from a pixel centre to a rectangle with round corners (negative inside).
double roundedDistance(double px, double py, double x, double y, double w, double h, double radius);

void fillRounded(Image& image, double x, double y, double w, double h, double radius,
                 std::uint32_t rgb, double alpha);
// A border of the given width drawn inside the edge.
void borderRounded(Image& image, double x, double y, double w, double h, double radius,
                   double border, std::uint32_t rgb, double alpha);

// A glyph stretched over the box, turned by quarter turns clockwise; numbers outside the table
// draw nothing.
void drawGlyph(Image& image, int number, double x, double y, double w, double h, int rotation,
               std::uint32_t rgb, double alpha);

// A text mask with its top-left corner at the rounded position.
void drawMask(Image& image, const TextMask& mask, double x, double y, std::uint32_t rgb,
              double alpha);

} // namespace CoachRaster::Fill
