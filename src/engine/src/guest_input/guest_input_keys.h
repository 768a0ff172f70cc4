#pragma once
// Browser key-code names (the KeyboardEvent code strings) and the virtual-key codes that the
// engine's keyboard packets carry.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace guest_input {

struct key_name_t {
  std::string_view name;
  std::uint8_t vk = 0;
};

// The named keys beyond letters, digits and function keys, in lookup order. "Enter" and
// "NumpadEnter" share a code; the first row wins when going from code to name.
std::span<const key_name_t> key_code_table();

// "KeyA" to "KeyZ", "Digit0" to "Digit9", "F1" to "F24", then the table; case-sensitive.
std::optional<std::uint8_t> code_to_vk(std::string_view name);

// The name the browser uses for a virtual-key code; nothing for a code without one.
std::optional<std::string> vk_to_code(std::uint8_t vk);

} // namespace guest_input
