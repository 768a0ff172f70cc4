#include "video/macos/window_confinement.h"

#include <CoreGraphics/CGEvent.h>

#include <cmath>
#include <limits>

#include "video/macos/window_list.h"

namespace guest_input_policy {
namespace {

namespace mw = platf::macos_window;

std::int32_t round_i32(double value) {
  return static_cast<std::int32_t>(std::lround(value));
}

std::optional<platf::crop_rect_t> front_bounds() {
  const auto front = mw::front_window(mw::on_screen());
  if (!front) {
    return std::nullopt;
  }
  return mw::to_virtual(front->bounds, mw::desktop());
}

} // namespace

bool confinement_supported() {
  return false;
}

std::optional<point_t> cursor_position() {
  CGEventRef event = CGEventCreate(nullptr);
  if (event == nullptr) {
    return std::nullopt;
  }
  const CGPoint location = CGEventGetLocation(event);
  CFRelease(event);
  const auto origin = mw::desktop();
  return point_t{round_i32(location.x - origin.x), round_i32(location.y - origin.y)};
}

bool is_foreground(std::uint64_t id) {
  const auto front = mw::front_window(mw::on_screen());
  return front && id != 0 && id == front->id;
}

bool is_window_at(std::uint64_t id, point_t point) {
  const auto d = mw::desktop();
  const auto hit = mw::hit_window(mw::on_screen(), d.x + point.x + 0.5, d.y + point.y + 0.5);
  return id != 0 && hit && id == *hit;
}

std::optional<platf::crop_rect_t> window_bounds(std::uint64_t id) {
  if (id == 0 || id > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  const auto info = mw::find(static_cast<std::uint32_t>(id));
  if (!info || !info->on_screen || info->bounds.width < 2.0 || info->bounds.height < 2.0) {
    return std::nullopt;
  }
  return mw::to_virtual(info->bounds, mw::desktop());
}

std::optional<platf::crop_rect_t> cursor_clip() {
  return std::nullopt;
}

std::optional<platf::crop_rect_t> foreground_bounds() {
  return front_bounds();
}

point_t input_origin() {
  const auto d = mw::desktop();
  return point_t{round_i32(d.x), round_i32(d.y)};
}

} // namespace guest_input_policy
