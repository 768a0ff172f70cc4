// Coach coordinates: a participant's normalised frame points, host desktop points and the
// hub's canonical points (desktop less the source's origin, so marks follow a shared window).
#include <algorithm>
#include <cmath>
#include <limits>

#include "coach_service/coach_hub.h"
#include "input/touch_port_mapping.h"

namespace coach {

bool port_usable(const input::touch_port_t& port) {
  return port.client_width != 0 && port.client_height != 0 && port.desktop_width != 0 &&
         port.desktop_height != 0 && port.client_to_capture > 0.0f && port.pixels_per_point > 0.0f;
}

std::optional<platf::coach_point_t> frame_to_desktop(const input::touch_port_t& port, point_t p) {
  if (!port_usable(port)) {
    return std::nullopt;
  }
  const double w = port.client_width;
  const double h = port.client_height;
  const double x = denormalize(p.x, w);
  const double y = denormalize(p.y, h);
  const double lx = port.letterbox_x;
  const double ly = port.letterbox_y;
  if (x < lx || x >= w - lx || y < ly || y >= h - ly) {
    return std::nullopt; // on the bars
  }
  const auto d = input::frame_to_touchport(port, {static_cast<float>(x), static_cast<float>(y)},
                                           {static_cast<float>(w), static_cast<float>(h)});
  return platf::coach_point_t{d.first, d.second};
}

frame_point_t desktop_to_frame(const input::touch_port_t& port, platf::coach_point_t d) {
  if (!port_usable(port)) {
    return {};
  }
  const double w = port.client_width;
  const double h = port.client_height;
  const double lx = port.letterbox_x;
  const double ly = port.letterbox_y;
  if (lx >= w - lx || ly >= h - ly) {
    return {};
  }
  const auto [fx, fy] = input::touchport_to_frame(port, d.x, d.y);
  const double right = std::nextafter(w - lx, -std::numeric_limits<double>::infinity());
  const double bottom = std::nextafter(h - ly, -std::numeric_limits<double>::infinity());
  frame_point_t out;
  out.valid = true;
  out.inside = fx >= lx && fx < w - lx && fy >= ly && fy < h - ly;
  out.x = normalize(std::clamp(fx, lx, right), w);
  out.y = normalize(std::clamp(fy, ly, bottom), h);
  return out;
}

platf::coach_point_t hub_t::reference_origin(const input::touch_port_t& port) const {
  if (port.window_id != 0) {
    return {static_cast<double>(port.display_origin_x), static_cast<double>(port.display_origin_y)};
  }
  return origin_;
}

std::optional<platf::coach_point_t> hub_t::to_canonical(const input::touch_port_t& port,
                                                        point_t p) const {
  auto d = frame_to_desktop(port, p);
  if (!d) {
    return std::nullopt;
  }
  const auto o = reference_origin(port);
  return platf::coach_point_t{d->x - o.x, d->y - o.y};
}

frame_point_t hub_t::from_canonical(const input::touch_port_t& port, platf::coach_point_t c) const {
  const auto o = reference_origin(port);
  return desktop_to_frame(port, {c.x + o.x, c.y + o.y});
}

platf::coach_point_t hub_t::live_to_canonical(platf::coach_point_t d) const {
  return {d.x - origin_.x, d.y - origin_.y};
}

} // namespace coach
