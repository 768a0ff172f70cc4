#pragma once
// The touch port of a consumer's picture: the mapping between the client's encoded
// picture (with its letterboxing) and the captured area on the host desktop.

#include <optional>

#include "platform/input_types.h"
#include "platform/crop_rect.h"

namespace platf {
class display_t;
} // namespace platf

namespace video {
struct config_t;

input::touch_port_t make_port(platf::display_t* display, const config_t& config);
// `crop` is relative to the display's origin.
input::touch_port_t make_port(platf::display_t* display, const config_t& config,
                              const std::optional<platf::crop_rect_t>& crop);
// Recomputes the crop-dependent fields of `port` from explicit display values; the port's
// client size and other fields stay.
input::touch_port_t crop_port(input::touch_port_t port, int origin_x, int origin_y,
                              int display_width, int display_height, int logical_width,
                              int logical_height, int client_width, int client_height,
                              const platf::crop_rect_t& crop);

} // namespace video
