#pragma once
// Stand-in for CoreGraphics paths: a list of elements (moves, lines, closes and whole
// ellipses), kept as given so that a renderer and a test can both read it back.

#include <QuartzDisplayServices/CGGeometry.h>

#include <memory>
#include <vector>

class CGPath {
public:
  enum class element_e { move, line, close, ellipse };
  struct element_t {
    element_e kind = element_e::move;
    CGPoint point;   // move and line: the point
    CGRect rect;     // ellipse: the rectangle it is inscribed in
  };

  const std::vector<element_t>& elements() const { return m_elements; }
  bool isEmpty() const { return m_elements.empty(); }
  // The smallest rectangle holding every point and ellipse; a zero rectangle when empty.
  CGRect boundingBox() const;

protected:
  std::vector<element_t> m_elements;
};

class CGMutablePath : public CGPath {
public:
  void moveToPoint(CGFloat x, CGFloat y);
  // Starts a subpath at the point when none is open, as the Mac does.
  void addLineToPoint(CGFloat x, CGFloat y);
  void closeSubpath();
  // A closed ellipse inscribed in the rectangle (a circle for a square).
  void addEllipseInRect(CGRect rect);
};

using CGPathRef = std::shared_ptr<const CGPath>;
using CGMutablePathRef = std::shared_ptr<CGMutablePath>;

CGMutablePathRef CGPathCreateMutable();
// The function forms; the transform argument of the Mac's forms is left out (identity).
void CGPathMoveToPoint(const CGMutablePathRef& path, CGFloat x, CGFloat y);
void CGPathAddLineToPoint(const CGMutablePathRef& path, CGFloat x, CGFloat y);
void CGPathCloseSubpath(const CGMutablePathRef& path);
void CGPathAddEllipseInRect(const CGMutablePathRef& path, CGRect rect);
CGPathRef CGPathCreateWithEllipseInRect(CGRect rect);
// A zero rectangle for a null or empty path.
CGRect CGPathGetBoundingBox(const CGPathRef& path);
