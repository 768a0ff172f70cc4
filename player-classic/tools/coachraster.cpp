// The coach scene painted into an image: strokes, ripples, pointer arrows, name tags, edge tags
// and then the tools' items, each over the ones before.
#include "coachraster.h"

#include "coachraster_fill.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace CoachRaster {

void Image::resize(int newWidth, int newHeight) {
  width = std::max(newWidth, 0);
  height = std::max(newHeight, 0);
  pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
}

void Image::clear() {
  std::fill(pixels.begin(), pixels.end(), 0u);
}

namespace {

using Fill::Box;
using Fill::Haloed;

constexpr std::uint8_t k_ChevronGlyph = 4;

// Image pixels per point (s), decorations' pixels per point (u) and the halo's reach.
struct Units {
  double s = 1.0;
  double u = 1.0;
  double outline = 1.25;
};

Units unitsOf(double pixelScale, double uiScale) {
  Units units;
  units.s = pixelScale > 0 ? pixelScale : 1.0;
  units.u = units.s * (uiScale > 0 ? uiScale : 1.0);
  units.outline = 1.25 * units.u;
  return units;
}

// The text's mask, or an empty one without a function or when the mask's bytes fall short.
TextMask textOf(const TextFunction& text, const std::string& value, double size, bool bold) {
  if (!text) {
    return TextMask{};
  }
  TextMask mask = text(value, size, bold);
  if (mask.width <= 0 || mask.height <= 0 ||
      mask.coverage.size() <
          static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height)) {
    return TextMask{};
  }
  return mask;
}

void paintStroke(Image& image, const Coach::Scene::Stroke& stroke, const Units& units) {
  const double half = std::max(units.s * stroke.width / 2, 0.0);
  const double grow = units.outline + half + 1;
  std::vector<std::vector<Coach::PointF>> lines;
  double lowX = std::numeric_limits<double>::infinity();
  double lowY = lowX;
  double highX = -lowX;
  double highY = -lowX;
  for (const auto& line : stroke.lines) {
    if (line.empty()) {
      continue;
    }
    auto& scaled = lines.emplace_back();
    for (const Coach::PointF& p : line) {
      scaled.push_back({p.x * units.s, p.y * units.s});
      lowX = std::min(lowX, scaled.back().x);
      lowY = std::min(lowY, scaled.back().y);
      highX = std::max(highX, scaled.back().x);
      highY = std::max(highY, scaled.back().y);
    }
  }
  if (lines.empty()) {
    return;
  }
  Haloed shape(Fill::clip(image, lowX - grow, lowY - grow, highX + grow, highY + grow));
  if (shape.box.empty()) {
    return;
  }
  for (const auto& line : lines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      const Coach::PointF a = line[i];
      const Coach::PointF b = i + 1 < line.size() ? line[i + 1] : line[i];
      Box near = Fill::clip(image, std::min(a.x, b.x) - grow, std::min(a.y, b.y) - grow,
                            std::max(a.x, b.x) + grow, std::max(a.y, b.y) + grow);
      near.x0 = std::max(near.x0, shape.box.x0);
      near.y0 = std::max(near.y0, shape.box.y0);
      near.x1 = std::min(near.x1, shape.box.x1);
      near.y1 = std::min(near.y1, shape.box.y1);
      Fill::strokeSegment(shape, near, a, b, half, units.outline);
    }
  }
  Fill::composite(image, shape, stroke.rgb, stroke.alpha);
}

void paintRing(Image& image, const Coach::Scene::Ring& ring, const Units& units) {
  const double cx = ring.centre.x * units.s;
  const double cy = ring.centre.y * units.s;
  const double radius = ring.radius * units.s;
  const double half = std::max(units.s * ring.width / 2, 0.0);
  const double reach = radius + units.outline + half + 1;
  Haloed shape(Fill::clip(image, cx - reach, cy - reach, cx + reach, cy + reach));
  for (int row = shape.box.y0; row < shape.box.y1; ++row) {
    for (int column = shape.box.x0; column < shape.box.x1; ++column) {
      const double dist = std::abs(Fill::length(column + 0.5 - cx, row + 0.5 - cy) - radius);
      const std::size_t at = shape.at(column, row);
      shape.body[at] = static_cast<float>(std::clamp(half + 0.5 - dist, 0.0, 1.0));
      shape.halo[at] = static_cast<float>(std::clamp(units.outline + half + 0.5 - dist, 0.0, 1.0));
    }
  }
  Fill::composite(image, shape, ring.rgb, ring.alpha);
}

bool insideEvenOdd(const std::array<Coach::PointF, k_PointerArrow.size()>& polygon, double px,
                   double py) {
  bool inside = false;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Coach::PointF a = polygon[i];
    const Coach::PointF b = polygon[j];
    if ((a.y > py) != (b.y > py) && px < (b.x - a.x) * (py - a.y) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return inside;
}

void paintPointer(Image& image, const Coach::Scene::Pointer& pointer, const Units& units) {
  std::array<Coach::PointF, k_PointerArrow.size()> polygon;
  const double x = pointer.at.x * units.s;
  const double y = pointer.at.y * units.s;
  double highX = x;
  double highY = y;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    polygon[i] = {x + units.u * k_PointerArrow[i].x, y + units.u * k_PointerArrow[i].y};
    highX = std::max(highX, polygon[i].x);
    highY = std::max(highY, polygon[i].y);
  }
  const double grow = units.outline + 1;
  Haloed shape(Fill::clip(image, x - grow, y - grow, highX + grow, highY + grow));
  constexpr double k_Offsets[] = {0.125, 0.375, 0.625, 0.875};
  for (int row = shape.box.y0; row < shape.box.y1; ++row) {
    for (int column = shape.box.x0; column < shape.box.x1; ++column) {
      int inside = 0;
      for (double oy : k_Offsets) {
        for (double ox : k_Offsets) {
          inside += insideEvenOdd(polygon, column + ox, row + oy) ? 1 : 0;
        }
      }
      double edge = std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i < polygon.size(); ++i) {
        edge = std::min(edge, Fill::segmentDistance(column + 0.5, row + 0.5, polygon[i],
                                                    polygon[(i + 1) % polygon.size()]));
      }
      const double body = inside / 16.0;
      const std::size_t at = shape.at(column, row);
      shape.body[at] = static_cast<float>(body);
      shape.halo[at] =
          static_cast<float>(std::max(body, std::clamp(units.outline + 0.5 - edge, 0.0, 1.0)));
    }
  }
  Fill::composite(image, shape, pointer.rgb, pointer.alpha);
}

void paintLabel(Image& image, const Coach::Scene::Label& label, const Units& units,
                const TextFunction& text) {
  const double u = units.u;
  const TextMask name = textOf(text, label.text, 11 * u, true);
  const TextMask badge = label.badge.empty() ? TextMask{} : textOf(text, label.badge, 9 * u, false);
  const double x = label.at.x * units.s;
  const double y = label.at.y * units.s;
  const double width = 12 * u + name.width + (badge.width >= 1 ? 4 * u + badge.width : 0);
  Fill::fillRounded(image, x, y, width, 18 * u, 4 * u, label.rgb, label.alpha);
  Fill::drawMask(image, name, x + 6 * u, y + (18 * u - name.height) / 2, k_TagInk, label.alpha);
  if (badge.width >= 1) {
    Fill::drawMask(image, badge, x + 6 * u + name.width + 4 * u, y + (18 * u - badge.height) / 2,
                   k_TagInk, label.alpha * 0.7);
  }
}

void paintEdge(Image& image, const Coach::Scene::Edge& edge, const Units& units,
               const TextFunction& text) {
  const double u = units.u;
  const TextMask name = textOf(text, edge.name, 12 * u, true);
  const double height = 22 * u;
  const double width = name.width + 26 * u;
  const double ax = edge.at.x * units.s;
  const double ay = edge.at.y * units.s;
  double x = ax - width / 2;
  double y = ay - 11 * u;
  // The chevron points at the edge the tag is pinned to.
  int rotation = 0;
  switch (edge.side) {
  case 0:
    x = ax;
    rotation = 2;
    break;
  case 1:
    y = ay;
    rotation = 3;
    break;
  case 2:
    x = ax - width;
    rotation = 0;
    break;
  case 3:
    y = ay - height;
    rotation = 1;
    break;
  default:
    break;
  }
  Fill::fillRounded(image, x, y, width, height, 11 * u, edge.rgb, edge.alpha);
  Fill::drawMask(image, name, x + 8 * u, y + (height - name.height) / 2, k_TagInk, edge.alpha);
  Fill::drawGlyph(image, k_ChevronGlyph, x + 8 * u + name.width + 2 * u, y + 5 * u, 12 * u, 12 * u,
                  rotation, k_TagInk, edge.alpha);
}

void paintItem(Image& image, const Ui::Item& item, const Units& units, const TextFunction& text) {
  const double s = units.s;
  const double x = item.x * s;
  const double y = item.y * s;
  const double w = item.w * s;
  const double h = item.h * s;
  switch (item.kind) {
  case Ui::Item::Kind::Rectangle:
    if (item.color.alpha > 0) {
      Fill::fillRounded(image, x, y, w, h, s * item.radius, item.color.rgb, item.color.alpha);
    }
    if (item.stroke.alpha > 0 && item.strokeWidth > 0) {
      Fill::borderRounded(image, x, y, w, h, s * item.radius, s * item.strokeWidth, item.stroke.rgb,
                          item.stroke.alpha);
    }
    break;
  case Ui::Item::Kind::Icon:
    Fill::drawGlyph(image, item.icon, x, y, w, h, item.iconStyle & 3, item.color.rgb,
                    item.color.alpha);
    break;
  case Ui::Item::Kind::Text: {
    const TextMask mask = textOf(text, item.text, s * item.textSize, item.bold != 0);
    if (mask.width <= 0) {
      break;
    }
    double left = x;
    if (item.align == Ui::Item::AlignCentre) {
      left = x + (w - mask.width) / 2;
    } else if (item.align == Ui::Item::AlignRight) {
      left = x + w - mask.width;
    }
    Fill::drawMask(image, mask, left, y + (h - mask.height) / 2, item.color.rgb, item.color.alpha);
    break;
  }
  }
}

} // namespace

void paint(Image& image, const Coach::Scene& scene, double pixelScale, double uiScale,
           const TextFunction& text) {
  // Laid anew rather than cleared, so that a pixel vector of the wrong length is mended too.
  image.resize(image.width, image.height);
  const Units units = unitsOf(pixelScale, uiScale);
  for (const auto& stroke : scene.strokes) {
    paintStroke(image, stroke, units);
  }
  for (const auto& ring : scene.rings) {
    paintRing(image, ring, units);
  }
  for (const auto& pointer : scene.pointers) {
    if (pointer.arrow) {
      paintPointer(image, pointer, units);
    }
  }
  for (const auto& label : scene.labels) {
    paintLabel(image, label, units, text);
  }
  for (const auto& edge : scene.edges) {
    paintEdge(image, edge, units, text);
  }
  for (const auto& item : scene.items) {
    paintItem(image, item, units, text);
  }
}

} // namespace CoachRaster
