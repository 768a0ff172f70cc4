#pragma once
// The complete input of one virtual gamepad, independent of any controller family.

#include <array>
#include <cstdint>
#include <optional>

namespace ovk {

// The value is also the bit number in ButtonSet.
enum class GamepadButton : std::uint8_t {
  a = 0, // south
  b = 1, // east
  x = 2, // west
  y = 3, // north
  back = 4,
  start = 5,
  guide = 6,
  left_thumb = 7,
  right_thumb = 8,
  left_shoulder = 9,
  right_shoulder = 10,
  dpad_up = 11,
  dpad_down = 12,
  dpad_left = 13,
  dpad_right = 14,
  misc = 15, // share, capture or microphone
  touchpad_click = 16,
};

class ButtonSet {
public:
  void set(GamepadButton button, bool pressed) noexcept {
    if (pressed) {
      bits_ |= bit(button);
    } else {
      bits_ &= ~bit(button);
    }
  }
  void reset(GamepadButton button) noexcept { bits_ &= ~bit(button); }
  void clear() noexcept { bits_ = 0; }
  bool test(GamepadButton button) const noexcept { return (bits_ & bit(button)) != 0; }
  std::uint32_t raw_bits() const noexcept { return bits_; }

  friend bool operator==(const ButtonSet&, const ButtonSet&) = default;

private:
  static std::uint32_t bit(GamepadButton button) noexcept {
    return std::uint32_t{1} << (static_cast<unsigned>(button) % 32u);
  }
  std::uint32_t bits_ = 0;
};

// Range -1 to 1; positive y is up.
struct Stick {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Stick&, const Stick&) = default;
};

struct Vector3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  friend bool operator==(const Vector3&, const Vector3&) = default;
};

struct GamepadBattery {
  // 0 unspecified, 1 discharging, 2 charging, 3 full, 4 voltage or temperature out of range,
  // 5 temperature error, 6 charging error.
  std::uint8_t status = 0;
  std::uint8_t level = 0; // percent
  friend bool operator==(const GamepadBattery&, const GamepadBattery&) = default;
};

// The zero value is the cleared contact.
struct GamepadTouchContact {
  std::uint8_t id = 0;
  bool active = false;
  float x = 0.0f; // 0 to 1 across the touchpad, origin top left
  float y = 0.0f;
  friend bool operator==(const GamepadTouchContact&, const GamepadTouchContact&) = default;
};

// Default-constructed: the neutral state. Values may lie outside their ranges; submitting
// brings them back (reports::normalize_state).
struct GamepadState {
  ButtonSet buttons;
  Stick left_stick;
  Stick right_stick;
  float left_trigger = 0.0f; // 0 released to 1 fully pressed
  float right_trigger = 0.0f;
  std::optional<Vector3> acceleration; // metres per second squared
  std::optional<Vector3> gyroscope;    // degrees per second
  std::optional<GamepadBattery> battery;
  std::array<GamepadTouchContact, 2> touchpad{};

  friend bool operator==(const GamepadState&, const GamepadState&) = default;
};

} // namespace ovk
