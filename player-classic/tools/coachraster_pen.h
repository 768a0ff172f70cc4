#pragma once
// The small vector toolkit the glyphs are drawn with: shapes as signed distances (negative
// inside) in the glyph's own units, 0 to 60 across and down, turned into coverage with one
// pixel of anti-aliasing.

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

namespace CoachRaster::Pen {

struct Point {
  double x = 0.0;
  double y = 0.0;
};

// The signed distance from a point to a shape.
using Shape = std::function<double(double x, double y)>;

// Areas.
Shape disc(double cx, double cy, double radius);
Shape box(double x, double y, double w, double h, double radius = 0.0);
// A closed polygon, inside by the even-odd rule.
Shape polygon(std::vector<Point> points);

// Lines, drawn with a width.
Shape line(Point a, Point b, double width);
Shape polyline(std::vector<Point> points, double width);
// An arc of a circle from one angle to the other, in degrees clockwise from the right.
Shape arc(double cx, double cy, double radius, double fromDegrees, double toDegrees, double width);
// The edge of an area as a line of the given width, centred on the edge.
Shape outline(Shape area, double width);

Shape unite(std::initializer_list<Shape> shapes);
// An area grown outwards by a distance (shrunk when negative).
Shape grown(Shape shape, double by);

// One glyph being drawn: shapes are added over what is there, or cut out of it.
class Canvas {
public:
  static constexpr int k_Side = 60;

  Canvas& add(const Shape& shape);
  // Takes the shape away, grown by a gap so that what stays is set apart from it.
  Canvas& cut(const Shape& shape, double gap = 0.0);
  std::array<std::uint8_t, k_Side * k_Side> bytes() const;

private:
  std::array<float, k_Side * k_Side> m_Coverage{};
};

} // namespace CoachRaster::Pen
