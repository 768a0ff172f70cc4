#pragma once
// Input event records that travel from the handles to the back-end devices, and the facts
// kept about a virtual gamepad.

#include <cstdint>
#include <string>

namespace ovk {

struct KeyboardEvent {
  // Windows virtual-key numbering, as GameStream key packets carry it; 0 is refused.
  std::uint16_t key_code = 0;
  bool pressed = false;
  // Passed to the back end unchanged.
  bool flag = false;
  friend bool operator==(const KeyboardEvent&, const KeyboardEvent&) = default;
};

struct KeyboardTextEvent {
  std::string text; // UTF-8
};

enum class MouseEventKind : std::int32_t {
  relative_motion = 0,
  absolute_motion = 1,
  button = 2,
  vertical_scroll = 3,
  horizontal_scroll = 4,
};

enum class MouseButton : std::uint8_t { left = 0, middle = 1, right = 2, back = 3, forward = 4 };

struct MouseEvent {
  MouseEventKind kind = MouseEventKind::relative_motion;
  std::int32_t x = 0; // relative: the movement; absolute: the rounded position
  std::int32_t y = 0;
  float precise_x = 0.0f;
  float precise_y = 0.0f;
  bool has_precise_position = false;
  std::int32_t source_width = 0; // the space an absolute position is given in
  std::int32_t source_height = 0;
  MouseButton button = MouseButton::left;
  bool pressed = false;
  std::int32_t scroll_distance = 0;
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// A rectangle in host display coordinates; width and height both 0 means not configured.
struct PointerViewport {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const PointerViewport&, const PointerViewport&) = default;
};

struct TouchContact {
  std::int32_t id = 0; // must not be negative
  float x = 0.0f;      // 0 to 1 across viewport
  float y = 0.0f;
  float pressure = 0.0f;
  std::int32_t orientation = 0; // degrees
  bool touching = true;         // false while the contact only hovers
  PointerViewport viewport;
  float contact_area_major = 0.0f;
  float contact_area_minor = 0.0f;
  friend bool operator==(const TouchContact&, const TouchContact&) = default;
};

enum class PointerTransition : std::uint8_t { none = 0, release = 1, cancel = 2, leave = 3 };

enum class PenTool : std::uint8_t { pen = 0, eraser = 1, other = 6 };

struct PenToolState {
  PenTool tool = PenTool::pen;
  float x = 0.0f; // 0 to 1 across viewport
  float y = 0.0f;
  float pressure = -1.0f; // 0 to 1 while touching; -1 when not reported
  float distance = -1.0f; // 0 to 1 while hovering; -1 when not reported
  float tilt_x = 0.0f;    // degrees
  float tilt_y = 0.0f;
  PointerTransition transition = PointerTransition::none;
  PointerViewport viewport;
  friend bool operator==(const PenToolState&, const PenToolState&) = default;
};

enum class PenButton : std::uint8_t { primary = 0, secondary = 1, tertiary = 2 };

// The client's controller that a virtual gamepad stands for.
struct GamepadMetadata {
  std::int32_t global_index = -1; // engine-wide slot
  std::int32_t client_index = -1; // number within its client
  // 0 unspecified, 1 Xbox, 2 PlayStation, 3 Nintendo.
  std::int32_t controller_type = 0;
  bool has_motion = false;
  bool has_touchpad = false;
  bool has_rgb_led = false;
  bool has_battery = false;
  std::string identity; // identifies the virtual gamepad to the platform
  friend bool operator==(const GamepadMetadata&, const GamepadMetadata&) = default;
};

} // namespace ovk
