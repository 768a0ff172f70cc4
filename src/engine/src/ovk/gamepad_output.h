#pragma once
// One request that the host's software sent to a virtual gamepad, decoded from its output
// report.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace ovk {

enum class GamepadOutputKind : std::int32_t {
  rumble = 0,
  light = 1,
  adaptive_triggers = 2,
  raw = 3,
  trigger_rumble = 4,
  player_lights = 5,
};

// Fields that a kind does not use are zero.
struct GamepadOutput {
  GamepadOutputKind kind = GamepadOutputKind::rumble;
  std::uint16_t strong = 0; // low-frequency (left) motor
  std::uint16_t weak = 0;   // high-frequency (right) motor
  std::uint16_t left_trigger = 0;
  std::uint16_t right_trigger = 0;
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t trigger_effect_flags = 0; // 0x04 right, 0x08 left
  std::uint8_t left_trigger_mode = 0;
  std::uint8_t right_trigger_mode = 0;
  std::array<std::uint8_t, 10> left_trigger_parameters{};
  std::array<std::uint8_t, 10> right_trigger_parameters{};
  std::vector<std::uint8_t> report;    // the whole report this was decoded from
  std::array<bool, 8> player_lights{}; // bits 0-3 lit, 4-7 flashing

  friend bool operator==(const GamepadOutput&, const GamepadOutput&) = default;
};

using GamepadOutputCallback = std::function<void(GamepadOutput)>;

} // namespace ovk
