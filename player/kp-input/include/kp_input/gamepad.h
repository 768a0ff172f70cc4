#pragma once
// Gamepads as the input handler sees them: the feedback interface of a pad, what a backend
// says of a new pad, the slot it occupies, and the GameStream button flags and arrival
// fields derived from them.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kp_input::gamepad {

inline constexpr std::size_t button_count = 21;
inline constexpr std::size_t slot_count = 16;

// GameStream button flag of each button index.
inline constexpr std::array<std::uint32_t, button_count> button_flags = {
    0x1000, 0x2000, 0x4000, 0x8000, 0x0020, 0x0400, 0x0010, 0x0040, 0x0080, 0x0100, 0x0200,
    0x0001, 0x0002, 0x0004, 0x0008, 0x200000, 0x10000, 0x20000, 0x40000, 0x80000, 0x100000};

namespace button {
inline constexpr unsigned a = 0, b = 1, x = 2, y = 3, back = 4, guide = 5, start = 6,
                          left_shoulder = 9, right_shoulder = 10, up = 11, down = 12, left = 13,
                          right = 14, touchpad = 20;
} // namespace button

namespace flag {
inline constexpr std::uint32_t misc = 0x200000;
inline constexpr std::uint32_t quit_combo = 0x0330;  // Start+Back+LB+RB
inline constexpr std::uint32_t stats_combo = 0x4320; // Back+LB+RB+X
inline constexpr std::uint32_t tools_combo = 0x8320; // Back+LB+RB+Y
inline constexpr std::uint32_t guide_back = 0x0420;
} // namespace flag

// The host's adaptive-trigger request: flags, then per trigger a type and ten parameters.
struct DualSenseEffect {
  std::uint8_t flags = 0;
  std::uint8_t right_type = 0;
  std::array<std::uint8_t, 10> right{};
  std::uint8_t left_type = 0;
  std::array<std::uint8_t, 10> left{};
};

// A pad's feedback, applied on the host's requests.
class GamepadDevice {
public:
  virtual ~GamepadDevice() = default;
  virtual bool rumble(std::uint16_t low, std::uint16_t high, std::uint32_t duration_ms) = 0;
  virtual bool rumble_triggers(std::uint16_t left, std::uint16_t right,
                               std::uint32_t duration_ms) = 0;
  virtual bool set_led(std::uint8_t r, std::uint8_t g, std::uint8_t b) = 0;
  virtual bool set_sensor_enabled(bool gyro, bool enabled) = 0;
  virtual void set_player_index(std::int32_t index) = 0;
  virtual bool send_dualsense_effect(const DualSenseEffect& effect) = 0;
};

struct GamepadInfo {
  std::string name;
  std::string guid; // 32 lower-case hex digits
  std::uint16_t vendor_id = 0, product_id = 0;
  std::array<bool, button_count> buttons_present{};
  bool analog_triggers = true;
  bool rumble = false, trigger_rumble = false;
  bool accelerometer = false, gyroscope = false;
  bool light = false;
  bool has_touchpad_press = false;
  std::uint8_t initial_battery_class = 0; // 0 none, 1..5
  std::uint8_t gamepad_kind = 0;
  std::uint8_t touchpad_count = 0;
};

struct GamepadSlot {
  std::unique_ptr<GamepadDevice> device;
  std::int32_t device_id = 0;
  std::uint32_t mouse_emulation_timer = 0;
  std::uint32_t start_pressed_at = 0;
  std::uint32_t buttons = 0;
  std::uint16_t controller_number = 0;
  std::int16_t left_x = 0, left_y = 0, right_x = 0, right_y = 0;
  std::uint32_t gyro_interval = 0, accel_interval = 0;
  std::uint8_t left_trigger = 0, right_trigger = 0;
  std::uint8_t gamepad_kind = 0;
  bool misc_emulation = false;
  bool misc_latched = false;
  float last_gyro[3] = {0, 0, 0};
  std::uint32_t last_gyro_at = 0;
  float last_accel[3] = {0, 0, 0};
  std::uint32_t last_accel_at = 0;
};

// The arrival packet's controller type: 1 Xbox, 2 PlayStation, 3 Nintendo, 4 the handheld
// family by its ids, 0 unknown.
std::uint8_t arrival_type(std::uint8_t gamepad_kind, std::uint16_t vendor, std::uint16_t product);

struct ArrivalCapabilities {
  std::uint16_t capabilities;
  std::uint32_t supported_buttons;
};
ArrivalCapabilities arrival_capabilities(const GamepadInfo& info);

struct BatteryLevel {
  std::uint8_t state, percentage;
};
// Battery classes 1 to 5 as the host's state and percentage.
BatteryLevel battery_for_class(std::uint8_t battery_class);

} // namespace kp_input::gamepad
