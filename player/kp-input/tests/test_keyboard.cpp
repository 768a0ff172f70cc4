// The handler's keyboard half: key packets, the Ctrl+Alt+Shift combinations, releasing held
// keys, the clipboard text and the window's keyboard state reset.

#include "kp_input/handler.h"
#include "kp_input/window_input.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

using namespace kp_input::handler;
using kp_input::keyboard::KeyboardState;
using kp_input::keyboard::KeyEvent;
namespace ev = gs_input::stream;
namespace mod = kp_input::window_input::modifier;

constexpr std::uint16_t ctrl_alt_shift = mod::left_control | mod::left_option | mod::left_shift;

struct KeyboardPlatform final : Platform {
  bool is_fullscreen() override { return fullscreen; }
  std::optional<std::string> clipboard_text() override { return clipboard; }
  void cursor_pointer(float, float) override {}
  void minimize_window() override { ++minimized; }
  bool coach_mouse_button(bool, float, float) override { return false; }
  void coach_mouse_motion(float, float) override {}
  void send(const ev::InputEvent& e) override { sent.push_back(e); }
  std::vector<ev::KeyEvent> keys() const {
    std::vector<ev::KeyEvent> out;
    for (const auto& e : sent) {
      if (auto* k = std::get_if<ev::KeyEvent>(&e)) out.push_back(*k);
    }
    return out;
  }
  bool fullscreen = false;
  std::optional<std::string> clipboard;
  int minimized = 0;
  std::vector<ev::InputEvent> sent;
};

struct KeyboardFixture {
  explicit KeyboardFixture(Config config = {})
      : handler{config, 0, [this](Level, std::string_view, std::string_view t) {
                  lines.emplace_back(t);
                }} {
    window.has_focus = true;
  }
  void key(std::uint32_t code, std::uint16_t scancode, bool pressed, std::uint16_t mods = 0,
           bool repeat = false) {
    handler.handle_key_event(window, KeyEvent{code, scancode, mods, pressed, repeat});
  }
  bool logged(const std::string& t) const { return std::find(lines.begin(), lines.end(), t) != lines.end(); }
  KeyboardPlatform window;
  std::vector<std::string> lines;
  InputHandler handler;
};

TEST(Keyboard, KeysBecomeVirtualKeyPackets) {
  KeyboardFixture f;
  f.key('a', 4, true, mod::left_shift);
  f.key('a', 4, true, mod::left_shift, true); // auto-repeat: nothing
  f.key(13, 40, true);
  f.key(0x40000000 | 88, 88, true);
  f.key(0x40000000 | 135, 135, true);
  const auto k = f.window.keys();
  ASSERT_EQ(k.size(), 4u);
  EXPECT_EQ(k[0].key_code, 0x8041);
  EXPECT_EQ(k[0].action, 0);
  EXPECT_EQ(k[0].modifiers, 0x01);
  EXPECT_EQ(k[1].key_code, 0x800D);
  EXPECT_EQ(k[1].modifiers, 0);
  EXPECT_EQ(k[2].key_code, 0x800D); // keypad Enter: the same key, extended
  EXPECT_EQ(k[2].modifiers, 0x10);
  EXPECT_EQ(k[3].key_code, 0x80E2);
  EXPECT_EQ(k[3].flags, 1);
  EXPECT_EQ(f.handler.pressed_keys(),
            (std::vector<std::uint32_t>{0x8041, 0x800D, 0x10800D, 0x10080E2}));
  f.key('a', 4, false);
  EXPECT_EQ(f.window.keys().back().action, 1);
  EXPECT_EQ(f.handler.pressed_keys().size(), 3u);

  f.key(0x40000000 | 50, 50, true);
  EXPECT_TRUE(f.logged("Unhandled button event: 50"));
  f.key(0x40000000 | 227, 227, true, mod::left_command); // the Command key stays local, unlogged
  EXPECT_FALSE(f.logged("Unhandled button event: 227"));
  EXPECT_EQ(f.window.keys().size(), 5u);
}

TEST(Keyboard, CommandKeysGoToTheHostOnlyWhileCaptured) {
  struct Case {
    std::uint8_t mode;
    bool focus, grab, fullscreen, captured;
  };
  for (const Case c : {Case{2, true, true, false, true}, Case{1, true, true, true, true},
                       Case{1, true, true, false, false}, Case{0, true, true, true, false},
                       Case{2, false, true, false, false}, Case{2, true, false, false, false}}) {
    Config config;
    config.capture_system_keys = c.mode;
    KeyboardFixture f{config};
    f.window.has_focus = c.focus;
    f.window.fullscreen = c.fullscreen;
    f.handler.set_keyboard_grab_active(c.grab);
    EXPECT_EQ(f.handler.system_keys_captured(f.window), c.captured) << int(c.mode);
    f.key(0x40000000 | 227, 227, true, mod::left_command);
    f.key('c', 6, true, mod::left_command);
    const auto k = f.window.keys();
    if (c.captured) {
      ASSERT_EQ(k.size(), 2u);
      EXPECT_EQ(k[0].key_code, 0x805B);
      EXPECT_EQ(k[0].modifiers, 0x18);
      EXPECT_EQ(k[1].modifiers, 0x08);
    } else {
      ASSERT_EQ(k.size(), 1u);
      EXPECT_EQ(k[0].modifiers, 0);
    }
  }
}

TEST(Keyboard, CombinationsByCharacterFirstThenByUsage) {
  KeyboardFixture f;
  // A layout whose Q position types s: the character wins (statistics), not the usage (quit).
  f.key('s', 0x14, true, ctrl_alt_shift);
  // Another key typing q runs quit; a key without a table character falls back to its usage.
  f.key('q', 0x04, true, ctrl_alt_shift);
  f.key(0x40000000 | 0x14, 0x14, true, ctrl_alt_shift);
  f.key('t', 0x17, true, ctrl_alt_shift);
  f.key('v', 0x19, true, ctrl_alt_shift);
  f.key('e', 0x08, true, ctrl_alt_shift);
  f.key('h', 0x0B, true, ctrl_alt_shift);
  EXPECT_EQ(f.window.actions,
            (std::vector<Action>{{Action::Tag::ToggleStats}, {Action::Tag::Quit},
                                 {Action::Tag::Quit}, {Action::Tag::Tool, 0},
                                 {Action::Tag::ToggleViewMode}, {Action::Tag::QuitAndExit}}));
  EXPECT_EQ(f.window.minimized, 1);
  EXPECT_TRUE(f.logged("Detected tool combo Toggle"));
  EXPECT_TRUE(f.logged("Detected quit key combo"));
  EXPECT_TRUE(f.window.sent.empty()); // no combination key reached the host

  Config no_window;
  no_window.window_combos = false;
  KeyboardFixture g{no_window};
  g.key('f', 0x09, true, ctrl_alt_shift);
  g.key('h', 0x0B, true, ctrl_alt_shift);
  EXPECT_TRUE(g.window.actions.empty());
  EXPECT_EQ(g.window.keys().size(), 2u);
}

TEST(Keyboard, FullScreenAndClipboardCombosReleaseEveryHeldKey) {
  KeyboardFixture f;
  f.key(0x40000000 | 224, 224, true, mod::left_control);
  f.key(0x40000000 | 226, 226, true, mod::left_control | mod::left_option);
  f.key(0x40000000 | 225, 225, true, ctrl_alt_shift);
  f.key(0x40000000 | 80, 80, true, ctrl_alt_shift); // left arrow, extended
  f.window.sent.clear();
  f.key('f', 0x09, true, ctrl_alt_shift);
  EXPECT_EQ(f.window.actions.back(), (Action{Action::Tag::ToggleFullScreen}));
  EXPECT_TRUE(f.logged("Raising 4 keys"));
  const auto ups = f.window.keys();
  ASSERT_EQ(ups.size(), 4u);
  EXPECT_EQ(ups[0].key_code, 0x80A2);
  EXPECT_EQ(ups[1].key_code, 0x80A4);
  EXPECT_EQ(ups[2].key_code, 0x80A0);
  EXPECT_EQ(ups[3].key_code, 0x8025);
  EXPECT_EQ(ups[3].modifiers, 0x10);
  for (const auto& k : ups) EXPECT_EQ(k.action, 1);
  EXPECT_TRUE(f.handler.pressed_keys().empty());

  f.window.sent.clear();
  f.window.clipboard = std::string{"one\r\ntwo\rthree\0four", 19};
  f.key('i', 0x0C, true, ctrl_alt_shift);
  ASSERT_EQ(f.window.sent.size(), 1u);
  EXPECT_EQ(std::get<ev::TextEvent>(f.window.sent[0]).utf8, "one\ntwo\rthree");
  f.window.clipboard.reset();
  f.key('i', 0x0C, true, ctrl_alt_shift);
  EXPECT_TRUE(f.logged("No text in clipboard to paste!"));
  EXPECT_EQ(f.window.sent.size(), 1u);
}

TEST(Keyboard, ClipboardLineEnds) {
  EXPECT_EQ(fix_up_clipboard_text("a\r\nb\r\n"), "a\nb\n");
  EXPECT_EQ(fix_up_clipboard_text("\r\r\n\n\r"), "\r\n\n\r");
  EXPECT_EQ(fix_up_clipboard_text("caf\xC3\xA9\r\n"), "caf\xC3\xA9\n");
  EXPECT_EQ(fix_up_clipboard_text(""), "");
}

TEST(Keyboard, ResetReleasesEveryKeyInScancodeOrder) {
  KeyboardState state;
  state.press(224, 0x40000000 | 224);
  state.modifiers |= mod::left_control;
  state.press(4, 'a');
  state.press(225, 0x40000000 | 225);
  state.modifiers |= mod::left_shift;
  state.modifiers |= mod::caps_lock;
  const auto released = state.reset();
  ASSERT_EQ(released.size(), 3u);
  EXPECT_EQ(released[0].scancode, 4);
  EXPECT_EQ(released[0].key_code, std::uint32_t('a'));
  EXPECT_EQ(released[0].modifiers, mod::left_control | mod::left_shift | mod::caps_lock);
  EXPECT_EQ(released[1].scancode, 224);
  EXPECT_EQ(released[1].modifiers, mod::left_shift | mod::caps_lock);
  EXPECT_EQ(released[2].scancode, 225);
  EXPECT_EQ(released[2].modifiers, mod::caps_lock);
  for (const auto& k : released) EXPECT_FALSE(k.pressed);
  EXPECT_TRUE(state.reset().empty());
  EXPECT_FALSE(state.is_down(4));
}

} // namespace
