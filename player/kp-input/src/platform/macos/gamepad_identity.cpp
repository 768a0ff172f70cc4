#include "kp_input/platform/macos/gamepad_identity.h"

#include <array>
#include <cmath>
#include <cstring>

namespace kp_input::platform::macos::gamepad {

ControllerKind classify(std::string_view c) {
  if (c == "Xbox One") return ControllerKind::XboxOne;
  if (c == "DualShock 4") return ControllerKind::DualShock4;
  if (c == "DualSense") return ControllerKind::DualSense;
  if (c == "Switch Pro Controller") return ControllerKind::SwitchPro;
  if (c == "Nintendo Switch Joy-Con (L/R)") return ControllerKind::JoyConPair;
  if (c == "Nintendo Switch Joy-Con (L)") return ControllerKind::JoyConLeft;
  if (c == "Nintendo Switch Joy-Con (R)") return ControllerKind::JoyConRight;
  return ControllerKind::Other;
}

std::optional<Identity> identify(ControllerKind kind, std::string_view display_name,
                                 bool has_paddle1, bool has_misc) {
  const std::string name{display_name};
  switch (kind) {
  case ControllerKind::XboxOne:
    // Third-party pads that present themselves as Xbox ones misreport their elements.
    if (display_name.starts_with("GamePad-")) {
      return std::nullopt;
    }
    if (has_paddle1) return Identity{0x045E, 0x0B05, 2, "Xbox One Elite 2 Controller"};
    if (has_misc) return Identity{0x045E, 0x0B13, 2, "Xbox Series X Controller"};
    return Identity{0x045E, 0x02E0, 2, "Xbox One Wireless Controller"};
  case ControllerKind::DualShock4: return Identity{0x054C, 0x09CC, 4, name};
  case ControllerKind::DualSense: return Identity{0x054C, 0x0CE6, 7, name};
  case ControllerKind::SwitchPro: return Identity{0x057E, 0x2009, 5, name};
  case ControllerKind::JoyConPair: return Identity{0x057E, 0x2008, 13, name};
  case ControllerKind::JoyConLeft: return Identity{0x057E, 0x2006, 11, name};
  case ControllerKind::JoyConRight: return Identity{0x057E, 0x2007, 12, name};
  case ControllerKind::Other: break;
  }
  return Identity{0x05AC, 0x0004, 0, name};
}

std::uint16_t sdl_crc16(std::uint16_t crc, std::span<const std::uint8_t> data) {
  for (const std::uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? std::uint16_t((crc >> 1) ^ 0xA001) : std::uint16_t(crc >> 1);
    }
  }
  return crc;
}

std::string sdl_joystick_guid(std::uint16_t bus, std::uint16_t vendor, std::uint16_t product,
                              std::uint16_t version, std::string_view name,
                              std::uint8_t driver_signature, std::uint8_t driver_data) {
  std::array<std::uint8_t, 16> g{};
  auto put16 = [&g](std::size_t at, std::uint16_t v) {
    g[at] = std::uint8_t(v & 0xFF);
    g[at + 1] = std::uint8_t(v >> 8);
  };
  put16(0, bus);
  put16(2, sdl_crc16(0, {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}));
  if (vendor != 0) {
    put16(4, vendor);
    put16(8, product);
    put16(12, version);
    g[14] = driver_signature;
    g[15] = driver_data;
  } else {
    const std::size_t room = driver_signature != 0 ? 9 : 11;
    std::memcpy(g.data() + 4, name.data(), std::min(room, name.size()));
    if (driver_signature != 0) {
      g[14] = driver_signature;
      g[15] = driver_data;
    }
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (const std::uint8_t b : g) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

std::string pad_guid(const Identity& identity, std::uint32_t buttons_present_mask) {
  constexpr std::uint16_t bluetooth_bus = 0x0005;
  constexpr std::uint8_t signature = 0x6D; // marks a pad described by this backend
  constexpr std::uint8_t data = 0x04;
  return sdl_joystick_guid(bluetooth_bus, identity.vendor_id, identity.product_id,
                           std::uint16_t(buttons_present_mask & 0xFFFF), identity.name, signature,
                           data);
}

BatterySnapshot battery_snapshot(BatteryState state, float level) {
  const double percent = std::round(double(level) * 100.0); // halves away from zero
  BatterySnapshot s;
  s.state = state;
  s.level_valid = percent >= 0 && percent <= 100;
  s.level = s.level_valid ? std::int32_t(percent) : 0;
  return s;
}

BatteryReport battery_report(const BatterySnapshot& s) {
  switch (s.state) {
  case BatteryState::Charging:
  case BatteryState::Full: return BatteryReport{3, 255};
  case BatteryState::Discharging: {
    const std::int32_t level = s.level_valid ? s.level : 0;
    const std::uint8_t pct = level < 6 ? 5 : level < 21 ? 20 : level < 71 ? 50 : 90;
    return BatteryReport{2, pct};
  }
  case BatteryState::Unknown: break;
  }
  return BatteryReport{0, 255};
}

} // namespace kp_input::platform::macos::gamepad
