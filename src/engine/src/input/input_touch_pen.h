#pragma once
// Preparing touch and pen contacts: the client's position on the streamed area, the
// contact ellipse scaled to host points, and the last target of each client.

#include <cstdint>
#include <optional>

#include "input/input_touch_port.h"
#include "platform/input_interface.h"

namespace input {

struct input_t;

struct absolute_pointer_data_t {
  platf::touch_port_t port;
  float x = 0.0f; // 0 to 1 within the port
  float y = 0.0f;
  std::uint16_t rotation = 0xFFFF;
  float contact_major = 0.0f; // in points of the port
  float contact_minor = 0.0f;
  bool ending_only = false; // let through only because it ends a contact
};

// The streamed area in points as a port; `point` (host points in) becomes 0..1 within it.
std::optional<platf::touch_port_t> monitor_touch_port(const touch_port_t& port, point_f_t& point);
point_f_t scale_client_contact_area(point_f_t contact, std::uint16_t rotation, point_f_t scalar);
float multiply_polar_by_cartesian_scalar(float r, double angle, point_f_t scalar);

// From a whole touch or pen packet (header included).
std::optional<absolute_pointer_data_t> prepare_touch(input_t& input, const std::uint8_t* packet);
std::optional<absolute_pointer_data_t> prepare_pen(input_t& input, const std::uint8_t* packet);

} // namespace input
