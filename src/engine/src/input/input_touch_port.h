#pragma once
// Where a client's picture sits on the host: conversions between stream pixels and host
// display points through the client's touch port, clamping into the streamed area, the
// platform port of the pointer calls, targets of guests confined to a window or region,
// and moving the host cursor.

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/input_types.h"
#include "platform/crop_rect.h"
#include "platform/input_interface.h"
#include "input/touch_port_mapping.h"

namespace input {

struct input_t;

// Takes a waiting port from the context's "touch_port" event.
void refresh_touch_port(input_t& input);

platf::touch_port_t platform_touch_port(const touch_port_t& port);

// Refreshes the port first; nothing (and a verbose line) while no usable port has come.
std::optional<point_f_t> client_to_touchport(input_t& input, point_f_t point, point_f_t size);

point_f_t clamp_to_target_pixel_bounds(const touch_port_t& port, point_f_t point);

// A confined guest's target in desktop points: `window` is the confinement's window (0 for
// a region) and `bounds` its live bounds. Nothing when the point falls outside them.
std::optional<guest_input_policy::point_t>
confined_absolute_target(const touch_port_t& port, std::uint64_t window,
                         const platf::crop_rect_t& bounds, point_f_t point, point_f_t size,
                         bool strict);

bool contains(const platf::crop_rect_t& bounds, guest_input_policy::point_t point);

// The platform position that puts the cursor on a desktop point; the port goes with it.
std::pair<platf::touch_port_t, point_f_t> cursor_target(const touch_port_t& port,
                                                        guest_input_policy::point_t point);
void move_cursor_to(input_t& input, guest_input_policy::point_t point);

} // namespace input
