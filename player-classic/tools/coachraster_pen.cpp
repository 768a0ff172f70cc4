// The glyphs' vector toolkit: signed distances of discs, boxes, polygons, lines and arcs, and
// their coverage on a 60 x 60 canvas.
#include "coachraster_pen.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace CoachRaster::Pen {

namespace {

double segmentDistance(double px, double py, Point a, Point b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length = dx * dx + dy * dy;
  const double t =
      length > 0 ? std::clamp(((px - a.x) * dx + (py - a.y) * dy) / length, 0.0, 1.0) : 0.0;
  return std::hypot(px - (a.x + t * dx), py - (a.y + t * dy));
}

double edgeDistance(const std::vector<Point>& points, bool closed, double px, double py) {
  double best = std::numeric_limits<double>::infinity();
  const std::size_t count = points.size();
  const std::size_t edges = closed ? count : count - 1;
  for (std::size_t i = 0; i < edges; ++i) {
    best = std::min(best, segmentDistance(px, py, points[i], points[(i + 1) % count]));
  }
  return best;
}

bool insideEvenOdd(const std::vector<Point>& points, double px, double py) {
  bool inside = false;
  for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
    const Point a = points[i];
    const Point b = points[j];
    if ((a.y > py) != (b.y > py) && px < (b.x - a.x) * (py - a.y) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return inside;
}

} // namespace

Shape disc(double cx, double cy, double radius) {
  return [=](double x, double y) { return std::hypot(x - cx, y - cy) - radius; };
}

Shape box(double x0, double y0, double w, double h, double radius) {
  return [=](double x, double y) {
    const double r = std::max(std::min(std::min(w, h) / 2, radius), 0.0);
    const double dx = std::abs(x - (x0 + w / 2)) - w / 2 + r;
    const double dy = std::abs(y - (y0 + h / 2)) - h / 2 + r;
    return std::min(std::max(dx, dy), 0.0) + std::hypot(std::max(dx, 0.0), std::max(dy, 0.0)) - r;
  };
}

Shape polygon(std::vector<Point> points) {
  return [points = std::move(points)](double x, double y) {
    if (points.size() < 3) {
      return std::numeric_limits<double>::infinity();
    }
    const double d = edgeDistance(points, true, x, y);
    return insideEvenOdd(points, x, y) ? -d : d;
  };
}

Shape line(Point a, Point b, double width) {
  return [=](double x, double y) { return segmentDistance(x, y, a, b) - width / 2; };
}

Shape polyline(std::vector<Point> points, double width) {
  return [points = std::move(points), width](double x, double y) {
    if (points.empty()) {
      return std::numeric_limits<double>::infinity();
    }
    if (points.size() == 1) {
      return std::hypot(x - points[0].x, y - points[0].y) - width / 2;
    }
    return edgeDistance(points, false, x, y) - width / 2;
  };
}

Shape arc(double cx, double cy, double radius, double fromDegrees, double toDegrees, double width) {
  const double from = fromDegrees * std::numbers::pi / 180.0;
  const double sweep = (toDegrees - fromDegrees) * std::numbers::pi / 180.0;
  const Point start{cx + radius * std::cos(from), cy + radius * std::sin(from)};
  const Point end{cx + radius * std::cos(from + sweep), cy + radius * std::sin(from + sweep)};
  return [=](double x, double y) {
    double angle = std::atan2(y - cy, x - cx) - from;
    const double turn = 2 * std::numbers::pi;
    angle = std::fmod(std::fmod(angle, turn) + turn, turn);
    double d;
    if (angle <= sweep) {
      d = std::abs(std::hypot(x - cx, y - cy) - radius);
    } else {
      d = std::min(std::hypot(x - start.x, y - start.y), std::hypot(x - end.x, y - end.y));
    }
    return d - width / 2;
  };
}

Shape outline(Shape area, double width) {
  return [area = std::move(area), width](double x, double y) {
    return std::abs(area(x, y)) - width / 2;
  };
}

Shape unite(std::initializer_list<Shape> shapes) {
  return [list = std::vector<Shape>(shapes)](double x, double y) {
    double best = std::numeric_limits<double>::infinity();
    for (const Shape& shape : list) {
      best = std::min(best, shape(x, y));
    }
    return best;
  };
}

Shape grown(Shape shape, double by) {
  return [shape = std::move(shape), by](double x, double y) { return shape(x, y) - by; };
}

namespace {

template <typename Apply>
void eachPixel(std::array<float, Canvas::k_Side * Canvas::k_Side>& coverage, Apply apply) {
  for (int row = 0; row < Canvas::k_Side; ++row) {
    for (int column = 0; column < Canvas::k_Side; ++column) {
      float& c = coverage[static_cast<std::size_t>(row * Canvas::k_Side + column)];
      c = apply(c, column + 0.5, row + 0.5);
    }
  }
}

float coverageOf(double distance) {
  return static_cast<float>(std::clamp(0.5 - distance, 0.0, 1.0));
}

} // namespace

Canvas& Canvas::add(const Shape& shape) {
  eachPixel(m_Coverage,
            [&](float c, double x, double y) { return std::max(c, coverageOf(shape(x, y))); });
  return *this;
}

Canvas& Canvas::cut(const Shape& shape, double gap) {
  eachPixel(m_Coverage, [&](float c, double x, double y) {
    return c * (1.0f - coverageOf(shape(x, y) - gap));
  });
  return *this;
}

std::array<std::uint8_t, Canvas::k_Side * Canvas::k_Side> Canvas::bytes() const {
  std::array<std::uint8_t, k_Side * k_Side> out{};
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::lround(std::clamp(m_Coverage[i], 0.0f, 1.0f) * 255.0f));
  }
  return out;
}

} // namespace CoachRaster::Pen
