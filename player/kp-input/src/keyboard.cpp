#include "kp_input/keyboard.h"

namespace kp_input::keyboard {
namespace {

constexpr std::uint32_t ext(std::uint32_t vk) { return vk | extended_flag; }

struct Entry {
  std::uint16_t scancode;
  std::uint32_t vk;
};

// Single keys outside the contiguous ranges handled in scancode_to_vk.
constexpr Entry table[] = {
    {39, 0x30},       {40, 0x0D},       {41, 0x1B},       {42, 0x08},       {43, 0x09},
    {44, 0x20},       {45, 0xBD},       {46, 0xBB},       {47, 0xDB},       {48, 0xDD},
    {49, 0xDC},       {51, 0xBA},       {52, 0xDE},       {53, 0xC0},       {54, 0xBC},
    {55, 0xBE},       {56, 0xBF},       {57, 0x14},       {70, ext(0x2C)},  {71, 0x91},
    {72, 0x13},       {73, ext(0x2D)},  {74, ext(0x24)},  {75, ext(0x21)},  {76, ext(0x2E)},
    {77, ext(0x23)},  {78, ext(0x22)},  {79, ext(0x27)},  {80, ext(0x25)},  {81, ext(0x28)},
    {82, ext(0x26)},  {83, 0x90},       {84, ext(0x6F)},  {85, 0x6A},       {86, 0x6D},
    {87, 0x6B},       {88, ext(0x0D)},  {98, 0x60},       {99, 0x6E},       {100, 0xE2},
    {101, ext(0x5D)}, {116, 0x2B},      {117, 0x2F},      {119, 0x29},      {133, 0x6C},
    // The two international keys carry flags byte 1 so the host can tell them from their
    // US twins.
    {135, 0xE2 | (1u << flags_shift)},  {137, 0xDC | (1u << flags_shift)},
    {144, 0x1C},      {145, 0x1D},      {156, 0x0C},      {224, 0xA2},      {225, 0xA0},
    {226, 0xA4},      {228, ext(0xA3)}, {229, 0xA1},      {230, ext(0xA5)}, {280, ext(0xAA)},
    {281, ext(0xAC)}, {282, ext(0xA6)}, {283, ext(0xA7)}, {284, ext(0xA9)}, {285, ext(0xA8)},
    {286, ext(0xAB)},
};

} // namespace

std::uint32_t scancode_to_vk(std::uint32_t scancode, bool system_keys_captured) {
  if (scancode >= 4 && scancode <= 29) {
    return scancode + 61;
  }
  if (scancode >= 30 && scancode <= 38) {
    return scancode + 19;
  }
  if (scancode >= 58 && scancode <= 69) {
    return scancode + 54;
  }
  if (scancode >= 89 && scancode <= 97) {
    return scancode + 8;
  }
  if (scancode >= 104 && scancode <= 115) {
    return scancode + 20;
  }
  // The Command keys belong to the local system unless the user handed it the keyboard.
  if (scancode == 227 || scancode == 231) {
    return system_keys_captured ? ext(scancode == 227 ? 0x5B : 0x5C) : no_mapping;
  }
  for (const Entry& e : table) {
    if (e.scancode == scancode) {
      return e.vk;
    }
  }
  return no_mapping;
}

void KeyboardState::press(std::uint16_t scancode, std::uint32_t key_code) {
  if (scancode > 0 && scancode < scancodes) {
    down_[scancode] = true;
    key_codes_[scancode] = key_code;
  }
}

void KeyboardState::release(std::uint16_t scancode) {
  if (scancode < scancodes) {
    down_[scancode] = false;
  }
}

std::vector<KeyEvent> KeyboardState::reset() {
  // Modifier bits of usages 224 to 231: left Control, Shift, Option, Command, then the right ones.
  static constexpr std::uint16_t modifier_bits[] = {0x0040, 0x0001, 0x0100, 0x0400,
                                                    0x0080, 0x0002, 0x0200, 0x0800};
  std::vector<KeyEvent> out;
  for (std::uint16_t sc = 1; sc < scancodes; ++sc) {
    if (!down_[sc]) {
      continue;
    }
    down_[sc] = false;
    if (sc >= 224 && sc <= 231) {
      modifiers &= std::uint16_t(~modifier_bits[sc - 224]);
    }
    out.push_back(KeyEvent{key_codes_[sc], sc, modifiers, false, false});
  }
  return out;
}

} // namespace kp_input::keyboard
