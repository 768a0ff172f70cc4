#include "pill/geometry.h"

#include <algorithm>
#include <cmath>

namespace indicator {
namespace {

// Logical to physical pixels, halves away from zero.
double physical(double logical, double scale) { return std::round(logical * scale); }

// The lower bound wins when the span is too small for the window.
double clamp_between(double value, double low, double high) {
  return std::clamp(value, low, std::max(high, low));
}

} // namespace

std::variant<Layout, std::string> measured_layout(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height)) {
    return std::string{"Bad size"};
  }
  return Layout{std::ceil(std::clamp(width, 40.0, 480.0)), std::ceil(std::clamp(height, 32.0, 640.0))};
}

std::optional<webshell::Display> choose_display(const std::vector<webshell::Display>& list,
                                                const std::optional<shell::Place>& place,
                                                const std::vector<std::string>& shared,
                                                const std::optional<webshell::Display>& primary) {
  const auto named = [&](const std::string& name) -> std::optional<webshell::Display> {
    for (const auto& display : list) {
      if (display.name == name) {
        return display;
      }
    }
    return std::nullopt;
  };
  if (place && place->monitor) {
    if (auto found = named(*place->monitor)) {
      return found;
    }
  }
  for (const auto& name : shared) {
    if (auto found = named(name)) {
      return found;
    }
  }
  if (primary) {
    return primary;
  }
  if (!list.empty()) {
    return list.front();
  }
  return std::nullopt;
}

webshell::Frame pill_frame(const webshell::Display& display, const Layout& layout,
                           const std::optional<shell::Place>& place) {
  const double s = display.scale;
  const double ax = display.x;
  const double ay = display.y;
  const double aw = display.width;
  const double ah = display.height;
  const bool measured = layout.width > 0;
  const double width = physical(measured ? layout.width : default_width, s);
  const double height = physical(measured ? layout.height : default_height, s);
  const double m = physical(margin, s);

  const auto along_width = [&](double f) {
    return clamp_between(ax + f * aw - 0.5 * width, ax + m, ax + aw - m - width);
  };
  const auto along_height = [&](double f) {
    const double anchor = std::min(height, physical(anchor_height, s));
    return clamp_between(ay + f * ah - 0.5 * anchor, ay + m, ay + ah - m - height);
  };

  double x = along_width(0.5);
  double y = ay + m;
  if (place) {
    const double f = std::min<double>(place->along, 1000) / 1000;
    if (place->edge == "bottom") {
      x = along_width(f);
      y = ay + ah - m - height;
    } else if (place->edge == "left") {
      x = ax + m;
      y = along_height(f);
    } else if (place->edge == "right") {
      x = ax + aw - m - width;
      y = along_height(f);
    } else {
      x = along_width(f);
    }
  }
  return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
          static_cast<int>(width), static_cast<int>(height)};
}

shell::Place settled_place(const webshell::Frame& window, const webshell::Display& holder) {
  const double ax = holder.x;
  const double ay = holder.y;
  const double aw = holder.width;
  const double ah = holder.height;
  const double cx = window.x + window.width / 2.0;
  const double cy = window.y + window.height / 2.0;

  const std::pair<const char*, double> distances[] = {
      {"top", cy - ay}, {"bottom", ay + ah - cy}, {"left", cx - ax}, {"right", ax + aw - cx}};
  const auto* nearest = &distances[0];
  for (const auto& candidate : distances) {
    if (candidate.second < nearest->second) {
      nearest = &candidate;
    }
  }
  const std::string edge = nearest->first;

  double offset = 0;
  double length = 0;
  if (edge == "top" || edge == "bottom") {
    offset = cx - ax;
    length = aw;
  } else {
    offset = window.y + 0.5 * std::min<double>(window.height, physical(anchor_height, holder.scale)) - ay;
    length = ah;
  }
  const double f = std::clamp(offset / std::max(length, 1.0), 0.0, 1.0);
  shell::Place place;
  place.monitor = holder.name;
  place.edge = edge;
  place.along = static_cast<std::uint16_t>(std::lround(f * 1000));
  return place;
}

} // namespace indicator
