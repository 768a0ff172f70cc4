#include <CoreGraphics/CGPath.h>

#include <algorithm>
#include <limits>

CGRect CGPath::boundingBox() const {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
  auto take = [&](double x, double y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  };
  for (const auto& e : m_elements) {
    switch (e.kind) {
    case element_e::move:
    case element_e::line:
      take(e.point.x, e.point.y);
      break;
    case element_e::ellipse:
      take(e.rect.origin.x, e.rect.origin.y);
      take(e.rect.origin.x + e.rect.size.width, e.rect.origin.y + e.rect.size.height);
      break;
    case element_e::close:
      break;
    }
  }
  if (x0 > x1) {
    return {};
  }
  return CGRect{{x0, y0}, {x1 - x0, y1 - y0}};
}

void CGMutablePath::moveToPoint(CGFloat x, CGFloat y) {
  m_elements.push_back({element_e::move, {x, y}, {}});
}

void CGMutablePath::addLineToPoint(CGFloat x, CGFloat y) {
  // A line needs a current point; without an open subpath the point starts one.
  const bool open = !m_elements.empty() && (m_elements.back().kind == element_e::move ||
                                            m_elements.back().kind == element_e::line);
  m_elements.push_back({open ? element_e::line : element_e::move, {x, y}, {}});
}

void CGMutablePath::closeSubpath() {
  if (!m_elements.empty() && m_elements.back().kind != element_e::close &&
      m_elements.back().kind != element_e::ellipse) {
    m_elements.push_back({element_e::close, {}, {}});
  }
}

void CGMutablePath::addEllipseInRect(CGRect rect) {
  m_elements.push_back({element_e::ellipse, {}, rect});
}

CGMutablePathRef CGPathCreateMutable() {
  return std::make_shared<CGMutablePath>();
}

void CGPathMoveToPoint(const CGMutablePathRef& path, CGFloat x, CGFloat y) {
  if (path) {
    path->moveToPoint(x, y);
  }
}

void CGPathAddLineToPoint(const CGMutablePathRef& path, CGFloat x, CGFloat y) {
  if (path) {
    path->addLineToPoint(x, y);
  }
}

void CGPathCloseSubpath(const CGMutablePathRef& path) {
  if (path) {
    path->closeSubpath();
  }
}

void CGPathAddEllipseInRect(const CGMutablePathRef& path, CGRect rect) {
  if (path) {
    path->addEllipseInRect(rect);
  }
}

CGRect CGPathGetBoundingBox(const CGPathRef& path) {
  return path ? path->boundingBox() : CGRect{};
}

CGPathRef CGPathCreateWithEllipseInRect(CGRect rect) {
  auto path = CGPathCreateMutable();
  path->addEllipseInRect(rect);
  return path;
}
