// A client's touch and pen contacts, mapped from the client's normalised position onto the
// streamed area and sent to the client's own touch screen and pen tablet. Each client's
// last target is kept so that a contact can still be ended while new input is held back.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "config/config.h"
#include "core/byte_order.h"
#include "core/logging.h"
#include "input/input_confinement.h"
#include "input/input_context.h"
#include "input/input_touch_pen.h"
#include "input/input_touch_port.h"

namespace input {

namespace {

bool ends_contact(std::uint8_t event_type) {
  return event_type == 2 || event_type == 4 || event_type == 6 || event_type == 7;
}

float clamped_netfloat(const std::uint8_t* p) {
  return from_clamped_netfloat(p, 0.0f, 1.0f);
}

struct contact_fields_t {
  std::uint8_t event_type;
  float x;
  float y;
  std::uint16_t rotation;
  float major;
  float minor;
};

} // namespace

std::optional<platf::touch_port_t> monitor_touch_port(const touch_port_t& port, point_f_t& point) {
  const float w =
      static_cast<float>(port.client_width) * port.client_to_capture / port.pixels_per_point;
  const float h =
      static_cast<float>(port.client_height) * port.client_to_capture / port.pixels_per_point;
  if (!(w > 0.0f && h > 0.0f)) {
    TF_LOG(warning) << "Ignoring touch/pen input due to invalid logical touch dimensions";
    return std::nullopt;
  }
  point = {(point.first - static_cast<float>(port.origin_x)) / w,
           (point.second - static_cast<float>(port.origin_y)) / h};
  platf::touch_port_t out;
  out.origin_x = port.origin_x;
  out.origin_y = port.origin_y;
  out.width = out.target_width = static_cast<std::int32_t>(w);
  out.height = out.target_height = static_cast<std::int32_t>(h);
  out.desktop_x = 0;
  out.desktop_y = 0;
  return out;
}

float multiply_polar_by_cartesian_scalar(float r, double angle, point_f_t scalar) {
  const double x = r * static_cast<float>(std::cos(angle)) * scalar.first;
  const double y = r * static_cast<float>(std::sin(angle)) * scalar.second;
  return static_cast<float>(std::sqrt(x * x + y * y));
}

point_f_t scale_client_contact_area(point_f_t contact, std::uint16_t rotation, point_f_t scalar) {
  const double angle =
      rotation == 0xFFFF ? std::numbers::pi / 4.0 : rotation * 0.017453292519943295;
  const float minor = contact.second == 0.0f ? contact.first : contact.second;
  return {multiply_polar_by_cartesian_scalar(contact.first, angle, scalar),
          multiply_polar_by_cartesian_scalar(minor, angle + std::numbers::pi / 2.0, scalar)};
}

namespace {

// A confined guest's contact: a port over the source's live bounds and the position in it,
// or nothing when the point misses the source (or, for a window, another window covers it).
std::optional<absolute_pointer_data_t>
confined_contact(input_t& input, const guest_confinement_t& confinement, point_f_t p) {
  refresh_touch_port(input);
  const auto bounds = live_bounds(confinement);
  if (!bounds) {
    return std::nullopt;
  }
  const auto t = confined_absolute_target(input.touch_port, confinement.window, *bounds, p,
                                          {65535.0f, 65535.0f}, false);
  if (!t) {
    return std::nullopt;
  }
  if (confinement.window != 0) {
    const auto& window_at = confinement_platform().is_window_at;
    if (!window_at || !window_at(confinement.window, *t)) {
      return std::nullopt;
    }
  }
  absolute_pointer_data_t data;
  data.port.origin_x = input.touch_port.desktop_x + bounds->x;
  data.port.origin_y = input.touch_port.desktop_y + bounds->y;
  data.port.width = data.port.target_width = bounds->width;
  data.port.height = data.port.target_height = bounds->height;
  data.port.desktop_x = 0;
  data.port.desktop_y = 0;
  data.x = (static_cast<float>(t->x - bounds->x) + 0.5f) / static_cast<float>(bounds->width);
  data.y = (static_cast<float>(t->y - bounds->y) + 0.5f) / static_cast<float>(bounds->height);
  return data;
}

// Everyone else's contact: mapped through the touch port and clamped into the streamed area.
std::optional<absolute_pointer_data_t> desktop_contact(input_t& input, point_f_t p) {
  auto h = client_to_touchport(input, p, {65535.0f, 65535.0f});
  if (!h) {
    return std::nullopt;
  }
  *h = clamp_to_target_pixel_bounds(input.touch_port, *h);
  const auto port = monitor_touch_port(input.touch_port, *h);
  if (!port) {
    return std::nullopt;
  }
  absolute_pointer_data_t data;
  data.port = *port;
  data.x = h->first;
  data.y = h->second;
  return data;
}

std::optional<absolute_pointer_data_t> prepare(input_t& input, const contact_fields_t& fields,
                                               std::optional<input_t::pointer_target_t>& target) {
  if (!config::input.mouse || !permits(input, permission::mouse)) {
    return std::nullopt;
  }
  const bool ending = ends_contact(fields.event_type) && input.absolute_input_seen;
  const bool held = tallowfen_blocks(input) || host_priority_blocks(input);
  if (held && !ending) {
    return std::nullopt;
  }
  const point_f_t p{std::clamp(fields.x, 0.0f, 1.0f) * 65535.0f,
                    std::clamp(fields.y, 0.0f, 1.0f) * 65535.0f};
  const auto confinement = confinement_for(input);
  const auto mapped =
      confinement ? confined_contact(input, *confinement, p) : desktop_contact(input, p);
  absolute_pointer_data_t data;
  const auto use_last_target = [&] {
    data.port = target->port;
    data.x = target->x;
    data.y = target->y;
  };
  if (mapped) {
    data = *mapped;
    if (held) {
      if (target) {
        use_last_target();
      }
      data.ending_only = true;
    } else {
      target = input_t::pointer_target_t{data.port, data.x, data.y};
    }
  } else if (confinement && ending && target) {
    // The confined mapping failed: a contact can still be ended where it last went.
    use_last_target();
    data.ending_only = true;
  } else {
    return std::nullopt;
  }
  data.rotation = fields.rotation == 0xFFFF ? fields.rotation
                                            : static_cast<std::uint16_t>(fields.rotation % 360);
  float major = std::clamp(fields.major, 0.0f, 1.0f) * 65535.0f;
  float minor = std::clamp(fields.minor, 0.0f, 1.0f) * 65535.0f;
  if (minor == 0.0f) {
    minor = major;
  }
  std::tie(data.contact_major, data.contact_minor) =
      scale_client_contact_area({major, minor}, data.rotation,
                                {static_cast<float>(data.port.width) / 65535.0f,
                                 static_cast<float>(data.port.height) / 65535.0f});
  return data;
}

} // namespace

std::optional<absolute_pointer_data_t> prepare_touch(input_t& input, const std::uint8_t* p) {
  return prepare(input,
                 {p[8], from_netfloat(p + 16), from_netfloat(p + 20), byte_order::load_le16(p + 10),
                  from_netfloat(p + 28), from_netfloat(p + 32)},
                 input.touch_target);
}

std::optional<absolute_pointer_data_t> prepare_pen(input_t& input, const std::uint8_t* p) {
  return prepare(input,
                 {p[8], from_netfloat(p + 12), from_netfloat(p + 16), byte_order::load_le16(p + 24),
                  from_netfloat(p + 28), from_netfloat(p + 32)},
                 input.pen_target);
}

void inject_touch(input_t& input, const std::uint8_t* p) {
  const auto d = prepare_touch(input, p);
  if (!d) {
    return;
  }
  platf::touch_input_t touch;
  touch.eventType = p[8];
  touch.pointerId = byte_order::load_le32(p + 12);
  touch.rotation = d->rotation;
  touch.x = d->x;
  touch.y = d->y;
  touch.pressureOrDistance = clamped_netfloat(p + 24);
  touch.contactAreaMajor = d->contact_major;
  touch.contactAreaMinor = d->contact_minor;
  input.absolute_input_seen = true;
  platf::touch_update(input.client_context.get(), d->port, touch);
}

void inject_pen(input_t& input, const std::uint8_t* p) {
  const auto d = prepare_pen(input, p);
  if (!d) {
    return;
  }
  platf::pen_input_t pen;
  pen.eventType = p[8];
  pen.toolType = p[9];
  pen.penButtons = d->ending_only ? 0 : p[10];
  pen.tilt = p[26];
  pen.rotation = d->rotation;
  pen.x = d->x;
  pen.y = d->y;
  pen.pressureOrDistance = clamped_netfloat(p + 20);
  pen.contactAreaMajor = d->contact_major;
  pen.contactAreaMinor = d->contact_minor;
  input.absolute_input_seen = true;
  platf::pen_update(input.client_context.get(), d->port, pen);
}

} // namespace input
