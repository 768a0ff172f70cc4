#pragma once
// The host's DualSense adaptive-trigger effects as the platform's adaptive-trigger modes.
// Pure decoding; applying the mode is the device's job.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace kp_input::platform::macos::gamepad {

// Flags byte of the host's effect record.
inline constexpr std::uint8_t right_trigger_effect = 0x04;
inline constexpr std::uint8_t left_trigger_effect = 0x08;

struct TriggerMode {
  enum class Kind {
    Off,
    FeedbackWithStartPosition,
    Weapon,
    VibrationWithStartPosition,
    FeedbackWithResistiveStrengths,
    VibrationWithAmplitudes,
  };
  Kind kind = Kind::Off;
  float start = 0, end = 0, strength = 0, amplitude = 0, frequency = 0;
  std::array<float, 10> zones{}; // strengths or amplitudes
  // The effect type has no mode here; the caller logs unsupported_line and applies off.
  bool unsupported = false;
};

// Zone i is ((word >> 3i) & 7) + 1) / 8 when bit i of the mask is set, else 0.
std::array<float, 10> per_zone(std::uint16_t mask, std::uint32_t word);

TriggerMode decode_trigger_effect(std::uint8_t type, std::span<const std::uint8_t, 10> p);

// "DualSense trigger effect 0x{:02x} has no GameController mode; trigger off"
std::string unsupported_line(std::uint8_t type);

} // namespace kp_input::platform::macos::gamepad
