#include "kp_input/gamepad.h"

#include <algorithm>

namespace kp_input::gamepad {

std::uint8_t arrival_type(std::uint8_t kind, std::uint16_t vendor, std::uint16_t product) {
  switch (kind) {
  case 1:
  case 2: return 1;
  case 3:
  case 4:
  case 7: return 2;
  case 5:
  case 11:
  case 12:
  case 13: return 3;
  default: break;
  }
  constexpr std::uint16_t handheld_products[] = {0x1101, 0x1102, 0x1105, 0x1106, 0x1142, 0x1201,
                                                 0x1202, 0x1205, 0x1302, 0x1303, 0x1304, 0x1305};
  if (vendor == 0x28DE && std::ranges::find(handheld_products, product) != std::end(handheld_products)) {
    return 4;
  }
  return 0;
}

ArrivalCapabilities arrival_capabilities(const GamepadInfo& info) {
  std::uint32_t buttons = 0;
  for (std::size_t i = 0; i < button_count; ++i) {
    if (info.buttons_present[i]) {
      buttons |= button_flags[i];
    }
  }
  std::uint16_t caps = 0x40; // battery state is always reported
  if (info.analog_triggers) caps |= 0x01;
  if (info.rumble) caps |= 0x02;
  if (info.trigger_rumble) caps |= 0x04;
  if (info.touchpad_count == 1) caps |= 0x08;
  if (info.touchpad_count >= 2) caps |= 0x108;
  if (info.accelerometer) caps |= 0x10;
  if (info.gyroscope) caps |= 0x20;
  if (info.light) caps |= 0x80;
  return ArrivalCapabilities{caps, buttons};
}

BatteryLevel battery_for_class(std::uint8_t c) {
  switch (c) {
  case 1: return {2, 5};
  case 2: return {2, 20};
  case 3: return {2, 50};
  case 4: return {2, 90};
  default: return {3, 255};
  }
}

} // namespace kp_input::gamepad
