// The clamp on a viewer's requested region.
#include "platform/view_region.h"

#include <algorithm>
#include <cmath>

namespace platf {

namespace {

// A smaller region would show too few source pixels to be worth encoding.
constexpr double min_side = 0.125;

} // namespace

std::optional<norm_rect_t> sanitize_region(double x, double y, double width, double height) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !(width > 0.0) ||
      !std::isfinite(height) || !(height > 0.0)) {
    return std::nullopt;
  }
  const double w = std::clamp(width, min_side, 1.0);
  const double h = std::clamp(height, min_side, 1.0);
  x += (width - w) / 2.0;
  y += (height - h) / 2.0;
  return norm_rect_t{std::clamp(x, 0.0, 1.0 - w), std::clamp(y, 0.0, 1.0 - h), w, h};
}

} // namespace platf
