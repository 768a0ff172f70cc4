#pragma once
// The host's gamepad feedback requests as the window carries them to the input session, and
// how a session carries one out on the pads' feedback devices.

#include <array>
#include <cstdint>
#include <variant>

#include <kp_input/handler.h>

namespace kestrove_player::input::gamepad_request {

struct Rumble {
  std::uint16_t controller = 0, low = 0, high = 0;
};
struct TriggerRumble {
  std::uint16_t controller = 0, left = 0, right = 0;
};
struct MotionState {
  std::uint16_t controller = 0;
  std::uint8_t sensor = 0;
  std::uint16_t rate_hz = 0;
};
struct Light {
  std::uint16_t controller = 0;
  std::uint8_t red = 0, green = 0, blue = 0;
};
// The effect block: flags, then per trigger a type and ten parameters.
struct AdaptiveTriggers {
  std::uint16_t controller = 0;
  kp_input::gamepad::DualSenseEffect effect;
};
using Request = std::variant<Rumble, TriggerRumble, MotionState, Light, AdaptiveTriggers>;

// Rumble lasts this long unless the host renews it.
inline constexpr std::uint32_t rumble_ms = 30000;
inline constexpr std::uint8_t dualsense_kind = 7;

// Carries out one request on the handler's slots; numbers above 15 and empty slots do nothing.
void apply(kp_input::handler::InputHandler& handler, const Request& request);

} // namespace kestrove_player::input::gamepad_request
