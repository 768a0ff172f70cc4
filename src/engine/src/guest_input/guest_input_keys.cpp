#include "guest_input/guest_input_keys.h"

#include <array>

namespace guest_input {

namespace {

constexpr std::array<key_name_t, 64> table{{
    {"Escape", 0x1B},
    {"Tab", 0x09},
    {"CapsLock", 0x14},
    {"ShiftLeft", 0xA0},
    {"ShiftRight", 0xA1},
    {"ControlLeft", 0xA2},
    {"ControlRight", 0xA3},
    {"AltLeft", 0xA4},
    {"AltRight", 0xA5},
    {"MetaLeft", 0x5B},
    {"MetaRight", 0x5C},
    {"ContextMenu", 0x5D},
    {"Space", 0x20},
    {"Enter", 0x0D},
    {"Backspace", 0x08},
    {"Minus", 0xBD},
    {"Equal", 0xBB},
    {"BracketLeft", 0xDB},
    {"BracketRight", 0xDD},
    {"Backslash", 0xDC},
    {"Semicolon", 0xBA},
    {"Quote", 0xDE},
    {"Backquote", 0xC0},
    {"Comma", 0xBC},
    {"Period", 0xBE},
    {"Slash", 0xBF},
    {"IntlBackslash", 0xE2},
    {"ArrowUp", 0x26},
    {"ArrowDown", 0x28},
    {"ArrowLeft", 0x25},
    {"ArrowRight", 0x27},
    {"Insert", 0x2D},
    {"Delete", 0x2E},
    {"Home", 0x24},
    {"End", 0x23},
    {"PageUp", 0x21},
    {"PageDown", 0x22},
    {"PrintScreen", 0x2C},
    {"ScrollLock", 0x91},
    {"Pause", 0x13},
    {"NumLock", 0x90},
    {"Numpad0", 0x60},
    {"Numpad1", 0x61},
    {"Numpad2", 0x62},
    {"Numpad3", 0x63},
    {"Numpad4", 0x64},
    {"Numpad5", 0x65},
    {"Numpad6", 0x66},
    {"Numpad7", 0x67},
    {"Numpad8", 0x68},
    {"Numpad9", 0x69},
    {"NumpadMultiply", 0x6A},
    {"NumpadAdd", 0x6B},
    {"NumpadSubtract", 0x6D},
    {"NumpadDecimal", 0x6E},
    {"NumpadDivide", 0x6F},
    {"NumpadEnter", 0x0D},
    {"AudioVolumeMute", 0xAD},
    {"AudioVolumeDown", 0xAE},
    {"AudioVolumeUp", 0xAF},
    {"MediaTrackNext", 0xB0},
    {"MediaTrackPrevious", 0xB1},
    {"MediaStop", 0xB2},
    {"MediaPlayPause", 0xB3},
}};

constexpr std::uint8_t vk_f1 = 0x70;
constexpr int function_keys = 24;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

} // namespace

std::span<const key_name_t> key_code_table() {
  return table;
}

std::optional<std::uint8_t> code_to_vk(std::string_view name) {
  if ((name.size() == 2 || name.size() == 3) && name[0] == 'F') {
    int n = 0;
    for (const char c : name.substr(1)) {
      if (!is_digit(c)) {
        return std::nullopt;
      }
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > function_keys) {
      return std::nullopt;
    }
    return static_cast<std::uint8_t>(vk_f1 - 1 + n);
  }
  if (name.size() == 6 && name.starts_with("Digit") && is_digit(name[5])) {
    return static_cast<std::uint8_t>(name[5]);
  }
  if (name.size() == 4 && name.starts_with("Key") && name[3] >= 'A' && name[3] <= 'Z') {
    return static_cast<std::uint8_t>(name[3]);
  }
  for (const auto& row : table) {
    if (row.name == name) {
      return row.vk;
    }
  }
  return std::nullopt;
}

std::optional<std::string> vk_to_code(std::uint8_t vk) {
  if (vk >= 'A' && vk <= 'Z') {
    return std::string{"Key"} + static_cast<char>(vk);
  }
  if (vk >= '0' && vk <= '9') {
    return std::string{"Digit"} + static_cast<char>(vk);
  }
  if (vk >= vk_f1 && vk < vk_f1 + function_keys) {
    return "F" + std::to_string(vk - vk_f1 + 1);
  }
  for (const auto& row : table) {
    if (row.vk == vk) {
      return std::string{row.name};
    }
  }
  return std::nullopt;
}

} // namespace guest_input
