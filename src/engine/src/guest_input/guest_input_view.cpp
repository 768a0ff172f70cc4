#include "guest_input/guest_input_view.h"

#include <algorithm>
#include <cmath>

#include "core/byte_order.h"
#include "guest_input/guest_input_wire.h"

namespace guest_input {

namespace {

double fraction(const std::uint8_t* p) {
  return byte_order::load_le16(p) / 65535.0;
}

std::uint16_t to_wire_fraction(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  return static_cast<std::uint16_t>(std::lround(std::clamp(value, 0.0, 1.0) * 65535.0));
}

// A preference that data saver caps: no preference becomes the cap.
std::uint32_t capped(std::uint32_t value, std::uint32_t cap) {
  return value == 0 ? cap : std::min(value, cap);
}

int bound_side(int asked, int limit, int floor) {
  if (asked < floor) {
    return floor;
  }
  return std::min(asked, std::max(limit, floor)) & ~1;
}

} // namespace

std::string_view to_string(view_role_e role) {
  switch (role) {
  case view_role_e::focus:
    return "focus";
  case view_role_e::tile:
    return "tile";
  case view_role_e::grid:
    return "grid";
  case view_role_e::solo:
    break;
  }
  // The value left, and any value cast from outside the list.
  return "solo";
}

std::optional<view_region_t> parse_view_region(bytes_view_t m) {
  if (!wire::is_message(m, VIEW_REGION_MESSAGE)) {
    return std::nullopt;
  }
  return view_region_t{byte_order::load_le32(&m[1]), fraction(&m[5]), fraction(&m[7]),
                       fraction(&m[9]), fraction(&m[11])};
}

std::optional<viewport_t> parse_viewport(bytes_view_t m) {
  if (!wire::is_message(m, VIEWPORT_MESSAGE)) {
    return std::nullopt;
  }
  const viewport_t v{byte_order::load_le16(&m[1]), byte_order::load_le16(&m[3])};
  if (v.width == 0 || v.height == 0) {
    return std::nullopt;
  }
  return v;
}

std::optional<bool> parse_visibility(bytes_view_t m) {
  if (!wire::is_message(m, VISIBILITY_MESSAGE) || m[1] > 1) {
    return std::nullopt;
  }
  return m[1] == 1;
}

std::optional<stream_prefs_t> parse_stream_prefs(bytes_view_t m) {
  if (!wire::is_message(m, STREAM_PREFS_MESSAGE)) {
    return std::nullopt;
  }
  const std::uint8_t flags = m[1];
  const std::uint32_t height = byte_order::load_le16(&m[2]);
  const std::uint32_t fps = byte_order::load_le16(&m[4]);
  const std::uint32_t kbps = byte_order::load_le32(&m[6]);

  stream_prefs_t p;
  p.data_saver = (flags & 0x01) != 0;
  p.overscan = (flags & 0x02) != 0;
  p.goal = static_cast<std::uint8_t>(flags >> 2 & 0x03);
  if (p.data_saver) {
    p.max_height = capped(height, 720);
    p.max_fps = capped(fps, 30);
    p.max_kbps = capped(kbps, 4000);
  } else {
    p.max_height = height;
    p.max_fps = fps;
    p.max_kbps = std::min<std::uint32_t>(kbps, 1'000'000);
  }
  if (m.size() >= 14) {
    const std::uint32_t picture_height = byte_order::load_le16(&m[10]);
    // Taller pictures fall to 4320 lines; 65535 passes as it is.
    p.picture_height = picture_height < 4320 || picture_height == 65535 ? picture_height : 4320;
    p.picture_fps = byte_order::load_le16(&m[12]);
  }
  return p;
}

std::optional<view_role_e> parse_view_role(bytes_view_t m) {
  if (!wire::is_message(m, VIEW_ROLE_MESSAGE) || m[1] == 0) {
    return std::nullopt;
  }
  const std::uint8_t role = m[2];
  return role <= 3 ? static_cast<view_role_e>(role) : view_role_e::solo;
}

bytes_t encode_view_role(view_role_e role) {
  return {VIEW_ROLE_MESSAGE, 1, static_cast<std::uint8_t>(role), 0};
}

bytes_t encode_view_applied(std::uint32_t seq, double x, double y, double width, double height,
                            int frame_width, int frame_height) {
  wire::writer_t w{17};
  w.u8(VIEW_APPLIED_MESSAGE).le32(seq);
  w.le16(to_wire_fraction(x)).le16(to_wire_fraction(y));
  w.le16(to_wire_fraction(width)).le16(to_wire_fraction(height));
  w.le16(wire::to_wire_side(frame_width)).le16(wire::to_wire_side(frame_height));
  return w.take();
}

region_t overscan_region(double x, double y, double width, double height, int percent) {
  if (percent < 1) {
    return {x, y, width, height};
  }
  const double mx = width * percent / 100.0;
  const double my = height * percent / 100.0;
  const double left = std::max(0.0, x - mx);
  const double right = std::min(1.0, x + width + mx);
  const double top = std::max(0.0, y - my);
  const double bottom = std::min(1.0, y + height + my);
  return {left, top, right - left, bottom - top};
}

frame_size_t encode_bound(int width, int height, int max_width, int max_height) {
  return {bound_side(width, max_width, 320), bound_side(height, max_height, 180)};
}

std::optional<view_role_e> role_gate_t::offer(view_role_e role, time_point now) {
  if (has_applied && now - last_applied < INTERVAL) {
    pending_role = role;
    has_pending = true;
    return std::nullopt;
  }
  has_pending = false;
  has_applied = true;
  last_applied = now;
  return role;
}

std::optional<view_role_e> role_gate_t::take_due(time_point now) {
  if (!has_pending || (has_applied && now - last_applied < INTERVAL)) {
    return std::nullopt;
  }
  has_pending = false;
  has_applied = true;
  last_applied = now;
  return pending_role;
}

} // namespace guest_input
