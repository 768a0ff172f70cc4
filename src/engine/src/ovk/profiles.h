#pragma once
// What a virtual device claims to be: kind, USB or Bluetooth identity, names, the HID
// report descriptor the operating system parses, and the report sizes and capabilities
// that the packers, parsers and the gamepad adapter rely on.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovk {

enum class DeviceKind : std::int32_t {
  gamepad = 0,
  keyboard = 1,
  mouse = 2,
  touchscreen = 3,
  trackpad = 4,
  pen_tablet = 5,
};

enum class GamepadProfileKind : std::int32_t {
  generic = 0,
  xbox_360 = 1,
  xbox_one = 2,
  xbox_series = 3,
  dualsense = 4,
  switch_pro = 5,
  dualshock4 = 6,
};

enum class BusType : std::int32_t { usb = 1, bluetooth = 2 };

struct DeviceProfile {
  DeviceKind kind = DeviceKind::gamepad;
  GamepadProfileKind gamepad_kind = GamepadProfileKind::generic;
  BusType bus = BusType::usb;
  std::uint16_t vendor_id = 0;
  std::uint16_t product_id = 0;
  std::uint16_t version = 0;
  std::uint8_t input_report_id = 0; // 0 when the descriptor has no report ids
  // Byte counts of the main reports, including the report-id byte.
  std::uint64_t input_report_size = 0;
  std::uint64_t output_report_size = 0;
  std::string name;
  std::string manufacturer;
  bool rumble = false;
  bool trigger_rumble = false;
  bool motion = false;
  bool touchpad = false;
  bool lights = false;
  bool battery = false;
  bool adaptive_triggers = false;
  bool player_lights = false;
  std::vector<std::uint8_t> report_descriptor;

  friend bool operator==(const DeviceProfile&, const DeviceProfile&) = default;
};

namespace profiles {

DeviceProfile generic_gamepad();
DeviceProfile xbox_360();
DeviceProfile xbox_one();
DeviceProfile xbox_series();
DeviceProfile dualshock4(); // the Bluetooth variant
DeviceProfile dualshock4_bluetooth();
DeviceProfile dualshock4_usb();
DeviceProfile dualsense(); // the Bluetooth variant
DeviceProfile dualsense_bluetooth();
DeviceProfile dualsense_usb();
DeviceProfile switch_pro();
DeviceProfile keyboard();
DeviceProfile mouse();
DeviceProfile touchscreen();
DeviceProfile trackpad();
DeviceProfile pen_tablet();

// The default profile of a family (PlayStation families on Bluetooth); none for an unknown
// value.
std::optional<DeviceProfile> gamepad_profile(GamepadProfileKind kind);

// Generic, Xbox 360, Xbox One, Xbox Series, DualShock 4, DualSense, Switch Pro.
std::vector<DeviceProfile> built_in_gamepad_profiles();

} // namespace profiles
} // namespace ovk
