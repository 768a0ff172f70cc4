#include <CoreGraphics/CGColor.h>

#include <algorithm>

namespace {
CGFloat unit(CGFloat v) {
  return v != v ? 0.0 : std::clamp(v, 0.0, 1.0); // NaN counts as 0
}
} // namespace

CGColorRef CGColorCreateSRGB(CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
  return std::make_shared<const CGColor>(CGColor{unit(red), unit(green), unit(blue), unit(alpha)});
}

CGColorRef CGColorCreateCopyWithAlpha(const CGColorRef& color, CGFloat alpha) {
  if (!color) {
    return nullptr;
  }
  return CGColorCreateSRGB(color->red, color->green, color->blue, alpha);
}

CGFloat CGColorGetAlpha(const CGColorRef& color) {
  return color ? color->alpha : 0.0;
}
