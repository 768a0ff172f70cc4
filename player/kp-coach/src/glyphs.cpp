#include "kp_coach/glyphs.h"

#include <algorithm>
#include <cmath>

namespace kp_coach::glyphs {
namespace {

double arm_distance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Two arms of a 6-unit round-ended stroke meeting at the tip on the right.
std::array<std::uint8_t, icon_size * icon_size> make_chevron() {
  std::array<std::uint8_t, icon_size * icon_size> out{};
  constexpr double half_width = 3.0, tip_x = 39.0, tip_y = 30.0;
  for (int row = 0; row < icon_size; ++row) {
    for (int col = 0; col < icon_size; ++col) {
      const double px = col + 0.5, py = row + 0.5;
      const double d = std::min(arm_distance(px, py, 22.0, 12.0, tip_x, tip_y),
                                arm_distance(px, py, 22.0, 47.0, tip_x, tip_y));
      const double c = std::clamp(half_width + 0.5 - d, 0.0, 1.0);
      out[static_cast<std::size_t>(row * icon_size + col)] = static_cast<std::uint8_t>(std::lround(c * 255.0));
    }
  }
  return out;
}

} // namespace

const std::array<std::uint8_t, icon_size * icon_size> CHEVRON = make_chevron();

} // namespace kp_coach::glyphs
