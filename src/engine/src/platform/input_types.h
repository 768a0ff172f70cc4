#pragma once
// The records the input module shares with capture: the touch port (how a client's picture
// maps onto the host desktop) and the point type of guest input confinement.

#include <cstdint>

namespace input {

struct touch_port_t {
  // Captured area's origin on the desktop.
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  // Encoded picture size.
  std::int32_t client_width = 0;
  std::int32_t client_height = 0;
  // Logical size of the captured area (points).
  std::int32_t logical_width = 0;
  std::int32_t logical_height = 0;
  // The display's desktop rectangle.
  std::int32_t desktop_x = 0;
  std::int32_t desktop_y = 0;
  std::int32_t desktop_width = 0;
  std::int32_t desktop_height = 0;
  // Offset of the picture inside the client area.
  float letterbox_x = 0.0f;
  float letterbox_y = 0.0f;
  // Inverse of the client scale.
  float client_to_capture = 1.0f;
  float pixels_per_point = 1.0f;
  std::int32_t screen_width = 0;
  std::int32_t screen_height = 0;
  // The display without crop.
  std::int32_t display_origin_x = 0;
  std::int32_t display_origin_y = 0;
  std::int32_t display_width = 0;
  std::int32_t display_height = 0;
  // The captured window, 0 for a whole display.
  std::uint64_t window_id = 0;
};

} // namespace input

namespace guest_input_policy {

struct point_t {
  std::int32_t x = 0;
  std::int32_t y = 0;

  bool operator==(const point_t&) const = default;
};

} // namespace guest_input_policy
