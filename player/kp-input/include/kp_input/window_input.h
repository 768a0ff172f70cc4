#pragma once
// What the window's key events carry to the input handler: the layout key code and the
// modifier mask its keyboard state keeps.

#include <cstdint>
#include <optional>
#include <string>

namespace kp_input::window_input {

// Modifier mask bits.
namespace modifier {
inline constexpr std::uint16_t left_shift = 0x0001;
inline constexpr std::uint16_t right_shift = 0x0002;
inline constexpr std::uint16_t left_control = 0x0040;
inline constexpr std::uint16_t right_control = 0x0080;
inline constexpr std::uint16_t left_option = 0x0100;
inline constexpr std::uint16_t right_option = 0x0200;
inline constexpr std::uint16_t left_command = 0x0400;
inline constexpr std::uint16_t right_command = 0x0800;
inline constexpr std::uint16_t num_lock = 0x1000;
inline constexpr std::uint16_t caps_lock = 0x2000;
inline constexpr std::uint16_t scroll_lock = 0x8000;
} // namespace modifier

// The toolkit's logical key of an event: the text it produces (UTF-8), or none for a named
// key (arrows, function keys, modifiers).
struct LogicalKey {
  std::optional<std::string> text;
};

// Keys without a character value carry this bit over their scancode.
inline constexpr std::uint32_t scancode_bit = 0x40000000;

// A printable ASCII character is its own code (letters folded to lower case); anything else
// is derived from the scancode, so a layout's accented letters and dead-key compositions
// still name their physical key.
std::uint32_t layout_keycode(const LogicalKey& key, std::uint32_t scancode);

} // namespace kp_input::window_input
