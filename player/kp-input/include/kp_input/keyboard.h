#pragma once
// Physical keys (USB HID keyboard usages, "scancodes") to the Windows virtual-key codes that
// GameStream key packets carry. Stateless.

#include <cstdint>

namespace kp_input::keyboard {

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
