#pragma once
// Keys a user presses on a player's stream window, and what the host's X server must show of
// them: the text a window there received, each press let go again, and in the end no key down
// at the host (XQueryKeymap). Shared by both players' stream tests, which bring the stream and
// the windows: the player's window on a desktop of its own, the host's recording window
// focused on the desktop the engine drives.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"
#include "x_event_recorder.h"
#include "x_session.h"

namespace tf::testsupport {

struct player_keys_rig_t {
  x_session_t& player_x;
  std::string window; // the stream window on player_x, focused, its keys reaching the host
  x_event_recorder_t& recorder;
  std::string host_display;
  // Ends the stream as a user does, returning once the player has ended.
  std::function<void()> end_stream;
  std::function<std::string()> diagnostics;
};

namespace player_keys_detail {

inline std::string joined(const std::vector<std::string>& events) {
  std::string out;
  for (const auto& e : events) out += e + "; ";
  return out;
}

// Whether an event names this letter key, on either level ("press t", "release T": the name
// follows the Shift state at the host).
inline bool names_key(const std::string& event, char key) {
  const auto space = event.rfind(' ');
  const std::string name = space == std::string::npos ? event : event.substr(space + 1);
  return name.size() == 1 && (name[0] == key || name[0] == key - 'a' + 'A');
}

inline bool nothing_down(const std::string& display) {
  return tf::testsupport::eventually([&] { return keys_down(display).empty(); }, std::chrono::seconds{10},
                                     std::chrono::milliseconds{100});
}

// Every event still on its way from an earlier step, once none has come for half a second: a
// loaded machine delivers a chord's modifiers late, into the next step's events.
inline std::vector<std::string> settled(x_event_recorder_t& recorder) {
  std::vector<std::string> events;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds{10};
  while (std::chrono::steady_clock::now() < end) {
    const auto more = recorder.take(1, std::chrono::milliseconds{500});
    if (more.empty()) {
      break;
    }
    events.insert(events.end(), more.begin(), more.end());
  }
  return events;
}

inline void focus(const player_keys_rig_t& rig, const std::string& window) {
  rig.player_x.xdotool({"windowactivate", "--sync", window});
  std::this_thread::sleep_for(std::chrono::milliseconds{300});
}

} // namespace player_keys_detail

// Typed text, lone taps of Shift, Control and Alt, a Shift held past a second, a Shift chord,
// the tools chord twice, and a key held while the window loses the focus, is hidden, goes full
// screen and while the stream ends. Ends the stream.
inline void press_keys_as_a_user(const player_keys_rig_t& rig) {
  using namespace std::chrono_literals;
  using player_keys_detail::joined;
  using player_keys_detail::names_key;
  using player_keys_detail::nothing_down;
  auto& recorder = rig.recorder;
  auto& x = rig.player_x;
  recorder.take(0, 0ms);
  recorder.take_text(0, 0ms);

  // Text, Shift pressed and let go around each capital.
  x.xdotool({"type", "--delay", "60", "Hello there 5"});
  EXPECT_EQ(recorder.take_text(13), "Hello there 5") << rig.diagnostics();
  EXPECT_TRUE(nothing_down(rig.host_display)) << joined(keys_down(rig.host_display));
  recorder.take(0, 0ms);

  // Each modifier tapped alone goes down and up at the host.
  for (const std::string key : {"Shift_L", "Control_L", "Alt_L"}) {
    x.xdotool({"keydown", key});
    std::this_thread::sleep_for(150ms);
    x.xdotool({"keyup", key});
    const auto events = recorder.take(2, 10s);
    EXPECT_EQ(events, (std::vector<std::string>{"press " + key, "release " + key})) << joined(events);
    EXPECT_TRUE(nothing_down(rig.host_display)) << key << ": " << joined(keys_down(rig.host_display));
  }

  // Shift held past a second, then a key with it; and a Shift chord.
  x.xdotool({"keydown", "Shift_L"});
  std::this_thread::sleep_for(1200ms);
  x.xdotool({"key", "a"});
  x.xdotool({"keyup", "Shift_L"});
  x.xdotool({"key", "shift+b"});
  EXPECT_EQ(recorder.take_text(2), "AB") << rig.diagnostics();
  EXPECT_TRUE(nothing_down(rig.host_display)) << joined(keys_down(rig.host_display));
  recorder.take(0, 0ms);

  // The tools chord opens the bar and closes it again; its key never reaches the host, and the
  // key typed next does.
  x.xdotool({"key", "--delay", "300", "ctrl+alt+shift+t", "ctrl+alt+shift+t"});
  std::this_thread::sleep_for(500ms);
  x.xdotool({"key", "x"});
  EXPECT_EQ(recorder.take_text(1), "x") << rig.diagnostics();
  for (const auto& event : recorder.take(0, 0ms)) EXPECT_FALSE(names_key(event, 't')) << event;
  EXPECT_TRUE(nothing_down(rig.host_display)) << joined(keys_down(rig.host_display));

  // A key held while the window loses the focus, is hidden, goes full screen (and back) and
  // while the stream ends is let go at the host then.
  struct taken_away_t {
    const char* how;
    char key;
    std::function<void()> take, give_back;
    int chords = 0; // full-screen chords the step presses
  };
  unsigned long elsewhere = 0;
  const std::vector<taken_away_t> cases = {
      {"focus elsewhere", 'b',
       [&] {
         elsewhere = x.create_window({.x = 20, .y = 20, .width = 200, .height = 150, .title = "elsewhere"});
         x.xdotool({"windowactivate", "--sync", std::to_string(elsewhere)});
       },
       [&] { player_keys_detail::focus(rig, rig.window); }},
      {"window hidden", 'c', [&] { EXPECT_TRUE(x.minimize_window(std::stoul(rig.window))); },
       [&] { player_keys_detail::focus(rig, rig.window); }},
      {"full screen", 'd', [&] { x.xdotool({"key", "ctrl+alt+shift+f"}); },
       [&] {
         std::this_thread::sleep_for(500ms);
         x.xdotool({"key", "ctrl+alt+shift+f"});
         player_keys_detail::focus(rig, rig.window);
       },
       2},
      {"stream end", 'e', [&] { rig.end_stream(); }, [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string key(1, c.key);
    for (const auto& e : player_keys_detail::settled(recorder)) {
      EXPECT_FALSE(names_key(e, 'f')) << "the full-screen chord's key: " << e;
    }
    x.xdotool({"keydown", key});
    EXPECT_EQ(recorder.take(1, 10s), std::vector<std::string>{"press " + key}) << rig.diagnostics();
    c.take();
    bool released = false;
    std::vector<std::string> seen;
    tf::testsupport::eventually(
        [&] {
          for (const auto& e : recorder.take(1, 1s)) {
            seen.push_back(e);
            released = released || (e.starts_with("release ") && names_key(e, c.key));
          }
          return released;
        },
        20s);
    EXPECT_TRUE(released) << joined(seen) << rig.diagnostics();
    for (const auto& e : seen) EXPECT_FALSE(names_key(e, 'f')) << "the full-screen chord's key: " << e;
    x.xdotool({"keyup", key});
    c.give_back();
    // On busy cores a chord's modifiers reach the host after the step: it ends once each chord's
    // Control and Shift have been let go there, so that the next step's key comes alone.
    std::vector<std::string> after = recorder.take(0, 0ms);
    const auto let_go = [&](const char* modifier) {
      const std::string release = std::string{"release "} + modifier;
      return std::count(seen.begin(), seen.end(), release) +
             std::count(after.begin(), after.end(), release);
    };
    tf::testsupport::eventually(
        [&] {
          const auto more = recorder.take(0, 200ms);
          after.insert(after.end(), more.begin(), more.end());
          return let_go("Control_L") >= c.chords && let_go("Shift_L") >= c.chords;
        },
        20s);
    EXPECT_GE(let_go("Control_L"), c.chords) << joined(seen) << " / " << joined(after);
    for (const auto& e : after) {
      EXPECT_FALSE(names_key(e, c.key)) << e;
      EXPECT_FALSE(names_key(e, 'f')) << "the full-screen chord's key: " << e;
    }
    EXPECT_TRUE(nothing_down(rig.host_display)) << joined(keys_down(rig.host_display));
  }
  if (elsewhere != 0) x.destroy_window(elsewhere);
}

} // namespace tf::testsupport
