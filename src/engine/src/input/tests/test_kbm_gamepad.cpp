// The keyboard-as-gamepad translator: buttons, triggers, the most recent stick direction
// wins, diagonals stay on the unit circle, and generic modifiers use the left-hand keys.
#include <gtest/gtest.h>

#include "input/kbm_gamepad.h"

namespace {

using kbm_gamepad::target_e;

TEST(kbm_gamepad, sticks_follow_the_most_recent_direction_and_diagonals_scale) {
  kbm_gamepad::translator_t t{kbm_gamepad::default_profile()};
  EXPECT_TRUE(t.update('D', false));
  EXPECT_TRUE(t.update('A', false));
  EXPECT_EQ(t.state().leftStickX, -32767);
  EXPECT_TRUE(t.update('A', true));
  EXPECT_EQ(t.state().leftStickX, 32767);
  EXPECT_TRUE(t.update('W', false));
  EXPECT_EQ(t.state().leftStickX, 23170);
  EXPECT_EQ(t.state().leftStickY, 23170);
  EXPECT_TRUE(t.update('W', true));
  EXPECT_TRUE(t.update('D', true));
  EXPECT_EQ(t.state(), platf::gamepad_state_t{});
}

TEST(kbm_gamepad, buttons_triggers_repeats_and_reset) {
  kbm_gamepad::translator_t t{kbm_gamepad::default_profile()};
  EXPECT_TRUE(t.update(0x20, false)); // SPACE = A
  EXPECT_TRUE(t.update('Z', false));  // LT
  EXPECT_EQ(t.state().buttonFlags, 0x1000u);
  EXPECT_EQ(t.state().leftTrigger, 255);
  const auto order = t.press_order(0x20);
  EXPECT_FALSE(t.update(0x20, false)); // the keyboard's own repeat
  EXPECT_EQ(t.press_order(0x20), order);
  EXPECT_FALSE(t.update('P', false)); // unmapped
  EXPECT_TRUE(t.update(0x20, true));
  EXPECT_TRUE(t.reset());
  EXPECT_FALSE(t.reset());
  EXPECT_EQ(t.press_counter(), 2u);
}

TEST(kbm_gamepad, generic_modifiers_resolve_to_left_hand_keys_unless_mapped) {
  const auto only_left = kbm_gamepad::parse_profile("lshift=a");
  kbm_gamepad::translator_t t{only_left.map};
  EXPECT_EQ(t.resolve(0x10), 0xA0);
  EXPECT_TRUE(t.update(0x10, false));
  EXPECT_EQ(t.state().buttonFlags, 0x1000u);
  EXPECT_FALSE(t.update(0xA0, false)); // the same press record

  const auto generic = kbm_gamepad::parse_profile("shift=b");
  kbm_gamepad::translator_t g{generic.map};
  EXPECT_EQ(g.resolve(0x10), 0x10);
  EXPECT_TRUE(g.maps(0x10));
  EXPECT_FALSE(g.maps(0xA0));
}

TEST(kbm_gamepad, profile_edge_cases) {
  struct row_t {
    const char* text;
    int key;
    target_e target;
    const char* warning; // nullptr: none
  };
  for (const auto& row : {
           row_t{"W=a, w=b", 0x57, target_e::b,
                 "'w=b' rebinds a key that is already mapped; the last mapping wins"},
           row_t{"W=ls_up,W", 0x57, target_e::ls_up, "ignoring 'W': expected key=target"},
           row_t{"0x41=a,0x00=a", 0x41, target_e::a, "ignoring '0x00=a': unknown key"},
           row_t{"f1=start,F25=start", 0x70, target_e::start, "ignoring 'F25=start': unknown key"},
           row_t{"f=start", 0x46, target_e::start, nullptr},
           row_t{",,, ,W=a,,", 0x57, target_e::a, nullptr},
       }) {
    const auto result = kbm_gamepad::parse_profile(row.text);
    EXPECT_EQ(result.map[static_cast<std::size_t>(row.key)], row.target) << row.text;
    EXPECT_FALSE(result.defaulted) << row.text;
    if (row.warning) {
      ASSERT_FALSE(result.warnings.empty()) << row.text;
      EXPECT_EQ(result.warnings.back(), row.warning);
    } else {
      EXPECT_TRUE(result.warnings.empty()) << row.text;
    }
  }
  const auto bad = kbm_gamepad::parse_profile("W=jump");
  EXPECT_TRUE(bad.defaulted);
  EXPECT_EQ(bad.warnings.front(), "ignoring 'W=jump': unknown gamepad target");
  EXPECT_EQ(bad.warnings.back(), "no valid entries; using the default map");
}

} // namespace
