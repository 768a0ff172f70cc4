#include "kp_input/window_input.h"

namespace kp_input::window_input {
namespace {

// Scancodes 39 to 56 (index = scancode - 39); 0 marks non-US hash, which has no code.
constexpr std::uint32_t punctuation[] = {48, 13, 27, 8, 9, 32, 45, 61, 91, 93,
                                         92, 0,  59, 39, 96, 44, 46, 47};

} // namespace

std::uint32_t layout_keycode(const LogicalKey& key, std::uint32_t scancode) {
  if (key.text && key.text->size() == 1) {
    const auto c = static_cast<unsigned char>((*key.text)[0]);
    if (c >= 32 && c <= 126) {
      return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    }
  }
  if (scancode >= 4 && scancode <= 29) {
    return scancode + 93;
  }
  if (scancode >= 30 && scancode <= 38) {
    return scancode + 19;
  }
  if (scancode >= 39 && scancode <= 56 && punctuation[scancode - 39] != 0) {
    return punctuation[scancode - 39];
  }
  if (scancode == 76) {
    return 127;
  }
  return scancode_bit | scancode;
}

} // namespace kp_input::window_input
