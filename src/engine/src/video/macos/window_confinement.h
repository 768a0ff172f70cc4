#pragma once
// The platform hooks of guest input confinement: where the cursor is, which window is in
// front or under a point, and where windows lie in desktop coordinates (the union of the
// active displays, its top-left corner at 0, 0).

#include <cstdint>
#include <optional>

#include "platform/input_types.h"
#include "platform/crop_rect.h"

namespace guest_input_policy {

// The cursor is never clipped here, so confinement itself is not offered.
bool confinement_supported();
std::optional<point_t> cursor_position();
bool is_foreground(std::uint64_t id);
bool is_window_at(std::uint64_t id, point_t point);
std::optional<platf::crop_rect_t> window_bounds(std::uint64_t id);
std::optional<platf::crop_rect_t> cursor_clip();
std::optional<platf::crop_rect_t> foreground_bounds();
// The desktop's top-left corner in global display coordinates.
point_t input_origin();

} // namespace guest_input_policy
