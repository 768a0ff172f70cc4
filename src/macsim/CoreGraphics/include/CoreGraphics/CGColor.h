#pragma once
// Stand-in for CoreGraphics colours: an sRGB colour with alpha, shared like the Mac's
// reference-counted colours (a null colour means "no colour": nothing is painted).

#include <QuartzDisplayServices/CGGeometry.h>

#include <memory>

struct CGColor {
  CGFloat red = 0;
  CGFloat green = 0;
  CGFloat blue = 0;
  CGFloat alpha = 1;
  bool operator==(const CGColor&) const = default;
};
using CGColorRef = std::shared_ptr<const CGColor>;

// Components from 0 to 1 (clamped), not premultiplied.
CGColorRef CGColorCreateSRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha);
// The same colour with another alpha; null for null.
CGColorRef CGColorCreateCopyWithAlpha(const CGColorRef& color, CGFloat alpha);
CGFloat CGColorGetAlpha(const CGColorRef& color);
