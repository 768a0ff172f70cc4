#pragma once
// How the GameController backend names a pad to the host: its kind from the product
// category, the ids and name the host sees, the SDL-style joystick GUID and the battery
// report. Pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kp_input::platform::macos::gamepad {

enum class ControllerKind : std::uint8_t {
  XboxOne = 0,
  DualShock4 = 1,
  DualSense = 2,
  SwitchPro = 3,
  JoyConPair = 4,
  JoyConLeft = 5,
  JoyConRight = 6,
  Other = 7,
};

ControllerKind classify(std::string_view product_category);

struct Identity {
  std::uint16_t vendor_id;
  std::uint16_t product_id;
  std::uint8_t gamepad_kind; // the arrival packet's controller type code
  std::string name;
};

// display_name is the vendor name, or the product category when there is none; Xbox pads
// are named by their model instead. Nothing for an Xbox-kind pad whose vendor name begins
// with "GamePad-": such a pad is not used.
std::optional<Identity> identify(ControllerKind kind, std::string_view display_name,
                                 bool has_paddle1, bool has_misc);

// CRC-16/ARC (reflected polynomial 0xA001, initial 0).
std::uint16_t sdl_crc16(std::uint16_t crc, std::span<const std::uint8_t> data);

// 32 lower-case hex digits. With a vendor id: bus, name CRC, vendor, product, version and
// driver signature and data in their little-endian slots; without: the name's first bytes
// after the CRC.
std::string sdl_joystick_guid(std::uint16_t bus, std::uint16_t vendor, std::uint16_t product,
                              std::uint16_t version, std::string_view name,
                              std::uint8_t driver_signature, std::uint8_t driver_data);

// The GUID of a pad this backend connects (Bluetooth bus, version = low 16 bits of the
// buttons-present mask).
std::string pad_guid(const Identity& identity, std::uint32_t buttons_present_mask);

// The platform's battery state as a snapshot reads it.
enum class BatteryState : std::uint8_t { Unknown = 0, Discharging = 1, Charging = 3, Full = 4 };

struct BatterySnapshot {
  BatteryState state = BatteryState::Unknown;
  std::int32_t level = 0; // percent
  bool level_valid = false;
};

// The platform's level (0..1) in percent, rounded half away from zero; valid when 0..100.
BatterySnapshot battery_snapshot(BatteryState state, float level);

struct BatteryReport {
  std::uint8_t state;
  std::uint8_t percentage; // 255: unknown
};
BatteryReport battery_report(const BatterySnapshot& snapshot);

} // namespace kp_input::platform::macos::gamepad
