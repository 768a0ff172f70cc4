#pragma once
// Physical keys (USB HID keyboard usages, "scancodes") to the Windows virtual-key codes that
// GameStream key packets carry. Stateless.

#include <array>
#include <cstdint>
#include <vector>

namespace kp_input::keyboard {

// One key happening as the window hands it to the input handler.
struct KeyEvent {
  std::uint32_t key_code = 0; // layout key code
  std::uint16_t scancode = 0; // USB HID keyboard usage
  std::uint16_t modifiers = 0;
  bool pressed = false;
  bool repeat = false;
};

// The window's record of which physical keys are down, with the layout key code each had at
// its press and the modifier mask.
class KeyboardState {
public:
  static constexpr std::size_t scancodes = 512;
  void press(std::uint16_t scancode, std::uint32_t key_code);
  void release(std::uint16_t scancode);
  bool is_down(std::uint16_t scancode) const { return scancode < scancodes && down_[scancode]; }
  std::uint16_t modifiers = 0;
  // Focus went elsewhere: every key still down is let go, in scancode order, with the
  // modifier bits of let-go modifier keys cleared first.
  std::vector<KeyEvent> reset();

private:
  std::array<bool, scancodes> down_{};
  std::array<std::uint32_t, scancodes> key_codes_{};
};

// Layout of a scancode_to_vk result.
inline constexpr std::uint32_t vk_mask = 0xFFFF;
inline constexpr std::uint32_t extended_flag = 0x10000;
inline constexpr std::uint32_t flags_shift = 24;
// No virtual key for this scancode: the key's events are dropped.
inline constexpr std::uint32_t no_mapping = 0x2000000;

// Bits 0-15 the virtual key, bit 16 the extended flag, bits 24 and up the key packet's flags
// byte; no_mapping when the key has none. The Command keys map to the Windows keys only
// while the system keys are captured.
std::uint32_t scancode_to_vk(std::uint32_t scancode, bool system_keys_captured);

} // namespace kp_input::keyboard
