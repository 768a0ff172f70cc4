// Key code mapping: layout key codes and virtual keys, as tables over the interesting keys.

#include "kp_input/keyboard.h"
#include "kp_input/window_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using kp_input::keyboard::extended_flag;
using kp_input::keyboard::no_mapping;
using kp_input::keyboard::scancode_to_vk;
using kp_input::window_input::layout_keycode;
using kp_input::window_input::LogicalKey;
using kp_input::window_input::scancode_bit;

TEST(KeyCodes, LayoutKeycodeFromTextOrScancode) {
  struct Case {
    std::optional<std::string> text;
    std::uint32_t scancode;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"a", 4, 97},                      // a
      {"A", 4, 97},                      // Shift+a folds to lower case
      {"Q", 20, 113},                    // a layout's own letter beats the scancode
      {"!", 30, 33},                     // shifted symbol keeps its character
      {" ", 44, 32},                     // space is printable
      {"~", 53, 126},                    // the top of the printable range
      {"\xC3\xA9", 8, 101},              // non-ASCII letter: the E position
      {"\xC2\xB4"
       "e",
       8, 101},                          // a dead-key composition of two characters
      {"\x7F", 76, 127},                 // DEL is not printable: from the scancode
      {std::nullopt, 4, 97},             // letters 4..29
      {std::nullopt, 29, 122},
      {std::nullopt, 30, 49},            // digits 1..9
      {std::nullopt, 38, 57},
      {std::nullopt, 39, 48},            // 0
      {std::nullopt, 40, 13},            // Return
      {std::nullopt, 41, 27},            // Escape
      {std::nullopt, 42, 8},             // Backspace
      {std::nullopt, 43, 9},             // Tab
      {std::nullopt, 49, 92},            // backslash
      {std::nullopt, 56, 47},            // slash
      {std::nullopt, 76, 127},           // forward Delete
      {std::nullopt, 50, scancode_bit | 50}, // non-US hash has no code
      {std::nullopt, 57, scancode_bit | 57}, // Caps Lock
      {std::nullopt, 75, scancode_bit | 75},
      {std::nullopt, 79, scancode_bit | 79}, // Right arrow
      {std::nullopt, 88, scancode_bit | 88}, // keypad Enter
      {std::nullopt, 225, scancode_bit | 225},
      {std::string{}, 4, 97},            // empty text: from the scancode
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout_keycode(LogicalKey{c.text}, c.scancode), c.code)
        << "text " << (c.text ? *c.text : "(named)") << " scancode " << c.scancode;
  }
}

TEST(KeyCodes, ScancodeToVirtualKey) {
  constexpr std::uint32_t ext = extended_flag;
  struct Case {
    std::uint32_t scancode;
    std::uint32_t vk;
  };
  const Case cases[] = {
      {4, 0x41},         {29, 0x5A},        {30, 0x31},        {38, 0x39},
      {39, 0x30},        {40, 0x0D},        {41, 0x1B},        {42, 0x08},
      {43, 0x09},        {44, 0x20},        {45, 0xBD},        {46, 0xBB},
      {47, 0xDB},        {48, 0xDD},        {49, 0xDC},        {51, 0xBA},
      {52, 0xDE},        {53, 0xC0},        {54, 0xBC},        {55, 0xBE},
      {56, 0xBF},        {57, 0x14},        {58, 0x70},        {69, 0x7B},
      {70, 0x2C | ext},  {71, 0x91},        {72, 0x13},        {73, 0x2D | ext},
      {74, 0x24 | ext},  {75, 0x21 | ext},  {76, 0x2E | ext},  {77, 0x23 | ext},
      {78, 0x22 | ext},  {79, 0x27 | ext},  {80, 0x25 | ext},  {81, 0x28 | ext},
      {82, 0x26 | ext},  {83, 0x90},        {84, 0x6F | ext},  {85, 0x6A},
      {86, 0x6D},        {87, 0x6B},        {88, 0x0D | ext},  {89, 0x61},
      {97, 0x69},        {98, 0x60},        {99, 0x6E},        {100, 0xE2},
      {101, 0x5D | ext}, {104, 0x7C},       {115, 0x87},       {116, 0x2B},
      {117, 0x2F},       {119, 0x29},       {133, 0x6C},       {135, 0x010000E2},
      {137, 0x010000DC}, {144, 0x1C},       {145, 0x1D},       {156, 0x0C},
      {224, 0xA2},       {225, 0xA0},       {226, 0xA4},       {228, 0xA3 | ext},
      {229, 0xA1},       {230, 0xA5 | ext}, {280, 0xAA | ext}, {281, 0xAC | ext},
      {282, 0xA6 | ext}, {283, 0xA7 | ext}, {284, 0xA9 | ext}, {285, 0xA8 | ext},
      {286, 0xAB | ext},
      // Keys with no virtual key.
      {0, no_mapping},   {3, no_mapping},   {50, no_mapping},  {102, no_mapping},
      {103, no_mapping}, {118, no_mapping}, {134, no_mapping}, {136, no_mapping},
      {232, no_mapping}, {287, no_mapping}, {0xFFFFFFFF, no_mapping},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scancode_to_vk(c.scancode, false), c.vk) << "scancode " << c.scancode;
    EXPECT_EQ(scancode_to_vk(c.scancode, true), c.vk) << "scancode " << c.scancode;
  }
}

TEST(KeyCodes, CommandKeysMapOnlyWhileSystemKeysAreCaptured) {
  EXPECT_EQ(scancode_to_vk(227, false), no_mapping);
  EXPECT_EQ(scancode_to_vk(231, false), no_mapping);
  EXPECT_EQ(scancode_to_vk(227, true), 0x5Bu | extended_flag);
  EXPECT_EQ(scancode_to_vk(231, true), 0x5Cu | extended_flag);
}

TEST(KeyCodes, ReturnAndKeypadEnterDifferOnlyInTheExtendedFlag) {
  const auto ret = scancode_to_vk(40, false);
  const auto enter = scancode_to_vk(88, false);
  EXPECT_EQ(ret & kp_input::keyboard::vk_mask, enter & kp_input::keyboard::vk_mask);
  EXPECT_EQ(ret & extended_flag, 0u);
  EXPECT_EQ(enter & extended_flag, extended_flag);
}

} // namespace
