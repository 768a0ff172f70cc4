// A player's view of the host's picture following the host pointer.

#include <algorithm>
#include <cmath>

#include "guest/player_link.h"

namespace player_link {

namespace {

// The view's new origin along one axis, or its old one when the point is far enough inside.
double follow_axis(double origin, double extent, double point, double margin) {
  const double keep = margin * extent;
  double moved = origin;
  if (point < origin + keep) {
    moved = point - keep;
  } else if (point > origin + extent - keep) {
    moved = point + keep - extent;
  } else {
    return origin;
  }
  return std::clamp(moved, 0.0, std::max(0.0, 1.0 - extent));
}

} // namespace

std::optional<platf::norm_rect_t> follow_cursor(const platf::norm_rect_t& view, double x, double y,
                                                double margin) {
  if (!std::isfinite(x) || !std::isfinite(y) || x < 0.0 || x > 1.0 || y < 0.0 || y > 1.0) {
    return std::nullopt;
  }
  platf::norm_rect_t moved = view;
  moved.x = follow_axis(view.x, view.width, x, margin);
  moved.y = follow_axis(view.y, view.height, y, margin);
  if (moved == view) {
    return std::nullopt;
  }
  return moved;
}

} // namespace player_link
