#include "input/touch_port_mapping.h"

#include <algorithm>
#include <cstdint>

namespace input {

bool usable(const touch_port_t& port) {
  return port.client_width != 0 && port.client_height != 0 && port.desktop_width != 0 &&
         port.desktop_height != 0;
}

namespace {

float frame_axis(float p, float frame, std::int32_t size, float offset, float scalar,
                 float point_scale, std::int32_t origin) {
  const float ratio = static_cast<float>(size) / frame;
  float c = std::clamp(p, 0.0f, frame) * ratio;
  if (c < offset) {
    c = offset;
  } else {
    c = std::min(c, frame * ratio - offset);
  }
  return (static_cast<float>(origin) * point_scale + (c - offset) * scalar) / point_scale;
}

} // namespace

point_f_t frame_to_touchport(const touch_port_t& port, point_f_t point, point_f_t frame_size) {
  return {frame_axis(point.first, frame_size.first, port.client_width, port.letterbox_x,
                     port.client_to_capture, port.pixels_per_point, port.origin_x),
          frame_axis(point.second, frame_size.second, port.client_height, port.letterbox_y,
                     port.client_to_capture, port.pixels_per_point, port.origin_y)};
}

std::pair<double, double> touchport_to_frame(const touch_port_t& port, double x, double y) {
  const double k = port.pixels_per_point;
  const double s = port.client_to_capture;
  return {(x - port.origin_x) * k / s + port.letterbox_x,
          (y - port.origin_y) * k / s + port.letterbox_y};
}

} // namespace input
