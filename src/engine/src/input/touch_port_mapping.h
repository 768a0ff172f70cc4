#pragma once
// The pure half of a client's touch port: whether it maps at all, and stream pixels to host
// points and back. Free of the input contexts, so state machines that relay positions (the
// coach hub) and the fuzzers link it without the input subsystem.

#include <utility>

#include "platform/input_types.h"

namespace input {

using point_f_t = std::pair<float, float>;

// A port maps input only when the stream and the desktop both have a size.
bool usable(const touch_port_t& port);

// Stream (or frame) point to host point; pure, safe from any thread.
point_f_t frame_to_touchport(const touch_port_t& port, point_f_t point, point_f_t frame_size);
std::pair<double, double> touchport_to_frame(const touch_port_t& port, double x, double y);

} // namespace input
