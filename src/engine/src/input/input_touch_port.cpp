#include "input/input_touch_port.h"

#include <algorithm>
#include <cmath>

#include "input/input_context.h"
#include "core/logging.h"

namespace input {

void refresh_touch_port(input_t& input) {
  auto& event = input.touch_port_event;
  if (!event || !event->running() || !event->peek()) {
    return;
  }
  // A pop that finds the event stopped leaves the port as it was.
  if (auto port = event->pop()) {
    input.touch_port = *port;
  }
}

platf::touch_port_t platform_touch_port(const touch_port_t& port) {
  platf::touch_port_t out;
  out.origin_x = port.origin_x;
  out.origin_y = port.origin_y;
  const bool roam = port.screen_width != 0 && port.screen_height != 0;
  out.width = roam ? port.screen_width : port.desktop_width;
  out.height = roam ? port.screen_height : port.desktop_height;
  out.target_width = port.logical_width;
  out.target_height = port.logical_height;
  out.desktop_x = port.desktop_x;
  out.desktop_y = port.desktop_y;
  return out;
}

namespace {

float clamp_axis(float p, std::int32_t size, float offset, float scalar, float point_scale,
                 std::int32_t origin) {
  const float extent = (static_cast<float>(size) - 2.0f * offset) * scalar / point_scale;
  if (extent <= 0.0f) {
    return p;
  }
  const float lo = static_cast<float>(origin);
  p = std::min(p, lo + std::max(extent - 1.0f, 0.0f));
  return p < lo ? lo : p;
}

// One axis of a confined target: the capture pixel, or nothing when the axis fails.
std::optional<std::int64_t> confined_axis(double p, double size, std::int32_t width, float offset,
                                          float scalar, bool strict) {
  const double cw = static_cast<double>(width) - 2.0 * offset;
  const double pw = std::round(cw * scalar);
  if (cw <= 0.0 || pw < 1.0) {
    return std::nullopt;
  }
  const double ratio = static_cast<double>(width) / size;
  const double t = p * ratio - offset;
  if (strict && (t >= cw || p < 0.0 || p >= size || ratio + t <= 0.0)) {
    return std::nullopt;
  }
  const double px = std::floor(t * scalar);
  return static_cast<std::int64_t>(std::clamp(px, 0.0, pw - 1.0));
}

} // namespace

std::optional<point_f_t> client_to_touchport(input_t& input, point_f_t point, point_f_t size) {
  refresh_touch_port(input);
  if (!usable(input.touch_port)) {
    TF_LOG(verbose) << "Ignoring early absolute input without a touch port";
    return std::nullopt;
  }
  return frame_to_touchport(input.touch_port, point, size);
}

point_f_t clamp_to_target_pixel_bounds(const touch_port_t& port, point_f_t point) {
  if (port.pixels_per_point <= 0.0f) {
    return point;
  }
  return {clamp_axis(point.first, port.client_width, port.letterbox_x, port.client_to_capture,
                     port.pixels_per_point, port.origin_x),
          clamp_axis(point.second, port.client_height, port.letterbox_y, port.client_to_capture,
                     port.pixels_per_point, port.origin_y)};
}

bool contains(const platf::crop_rect_t& bounds, guest_input_policy::point_t point) {
  return bounds.x <= point.x && point.x < static_cast<std::int64_t>(bounds.x) + bounds.width &&
         bounds.y <= point.y && point.y < static_cast<std::int64_t>(bounds.y) + bounds.height;
}

std::optional<guest_input_policy::point_t>
confined_absolute_target(const touch_port_t& port, std::uint64_t window,
                         const platf::crop_rect_t& bounds, point_f_t point, point_f_t size,
                         bool strict) {
  if (!usable(port) || size.first <= 0.0f || size.second <= 0.0f) {
    return std::nullopt;
  }
  const auto px = confined_axis(point.first, size.first, port.client_width, port.letterbox_x,
                                port.client_to_capture, strict);
  const auto py = confined_axis(point.second, size.second, port.client_height, port.letterbox_y,
                                port.client_to_capture, strict);
  if (!py || !px) {
    return std::nullopt;
  }
  std::int64_t x = 0;
  std::int64_t y = 0;
  if (window != 0 && port.display_width >= 1 && port.display_height >= 1) {
    // The picture is the window itself: spread it over the window's live bounds.
    x = bounds.x + static_cast<std::int64_t>(std::floor(
                       (static_cast<double>(*px + port.origin_x - port.display_origin_x) + 0.5) /
                       port.display_width * bounds.width));
    y = bounds.y + static_cast<std::int64_t>(std::floor(
                       (static_cast<double>(*py + port.origin_y - port.display_origin_y) + 0.5) /
                       port.display_height * bounds.height));
  } else {
    x = *px + port.origin_x - port.desktop_x;
    y = *py + port.origin_y - port.desktop_y;
  }
  const guest_input_policy::point_t target{static_cast<std::int32_t>(x),
                                           static_cast<std::int32_t>(y)};
  if (!contains(bounds, target)) {
    return std::nullopt;
  }
  return target;
}

std::pair<platf::touch_port_t, point_f_t> cursor_target(const touch_port_t& port,
                                                        guest_input_policy::point_t point) {
  auto platform = platform_touch_port(port);
  platform.origin_x = port.desktop_x;
  platform.origin_y = port.desktop_y;
  platform.target_width = 0;
  platform.target_height = 0;
  constexpr double stretch = 65536.0 / 65535.0;
  const double x = port.desktop_x + (point.x + 0.375) * stretch;
  const double y = port.desktop_y + (point.y + 0.375) * stretch;
  return {platform, {static_cast<float>(x), static_cast<float>(y)}};
}

void move_cursor_to(input_t& input, guest_input_policy::point_t point) {
  const auto [port, position] = cursor_target(input.touch_port, point);
  platf::abs_mouse(raw_input(), port, position.first, position.second);
}

} // namespace input
