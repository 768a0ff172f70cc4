#pragma once
// Browser input messages (types 1 to 9 and 14 to 18) turned into the engine's own input
// packets, so that guest input takes the same path as a player's. One translator per viewer;
// it remembers which of the guest's four gamepad slots are present and what each declared.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "guest_input/guest_input_messages.h"

namespace guest_input {

inline constexpr int GAMEPAD_SLOTS = 4;

// Gamepad capability bits a browser declares at arrival.
inline constexpr std::uint8_t CAP_ANALOG_TRIGGERS = 0x01;
inline constexpr std::uint8_t CAP_RUMBLE = 0x02;
inline constexpr std::uint8_t CAP_TRIGGER_RUMBLE = 0x04;
inline constexpr std::uint8_t CAP_TOUCHPAD = 0x08;
inline constexpr std::uint8_t CAP_ACCELEROMETER = 0x10;
inline constexpr std::uint8_t CAP_GYROSCOPE = 0x20;
inline constexpr std::uint8_t CAP_BATTERY = 0x40;
inline constexpr std::uint8_t CAP_RGB_LIGHT = 0x80;

struct translator_t {
  // Nothing: malformed (length, value, or not an input type). An empty list: well formed but
  // nothing to inject (unknown key, absent slot, undeclared capability). Otherwise exactly
  // one input packet.
  std::optional<std::vector<bytes_t>> translate(bytes_view_t message);

  std::uint16_t active_gamepads() const { return slot_mask; }

  std::uint16_t slot_mask = 0; // bit i while gamepad i is present
  std::array<std::uint32_t, GAMEPAD_SLOTS> slot_buttons{};
  std::array<std::uint16_t, GAMEPAD_SLOTS> slot_caps{};
};

} // namespace guest_input
