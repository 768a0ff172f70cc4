// The handler's pointer rules without a window system: the coach overlay's share of the
// mouse, capture without a pointer helper, who draws the cursor, the confinement's default,
// and buttons and wheel in and out of capture.

#include "kp_input/handler.h"

#include <kp_coach/client.h>

#include <gtest/gtest.h>

#include <variant>

namespace {

using namespace kp_input::handler;
using kp_input::mouse::MouseMotion;
using kp_input::mouse::WheelDelta;
namespace ev = gs_input::stream;

struct Coach final : CoachClient {
  bool owns_mouse() override { return owns; }
  void set_relative_capture(bool on) override { relative_capture.push_back(on); }
  bool owns = false;
  std::vector<bool> relative_capture;
};

struct PointerPlatform final : Platform {
  PointerPlatform() {
    has_focus = true;
    content_width = 1000;
    content_height = 1000; // a 1920 x 1080 stream: video 1000 x 563 from y = 218
  }
  bool is_fullscreen() override { return fullscreen; }
  bool is_exclusive_fullscreen() override { return exclusive; }
  std::optional<std::string> clipboard_text() override { return std::nullopt; }
  void cursor_pointer(float, float) override {}
  void minimize_window() override {}
  bool coach_mouse_button(bool, float x, float y) override {
    coach_clicks.emplace_back(x, y);
    return coach_takes;
  }
  void coach_mouse_motion(float x, float y) override { coach_moves.emplace_back(x, y); }
  void send(const ev::InputEvent& e) override { sent.push_back(e); }
  void set_client_draws(bool d) override { draws.push_back(d); }
  template <typename T> std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& e : sent) {
      if (auto* p = std::get_if<T>(&e)) out.push_back(*p);
    }
    return out;
  }
  bool fullscreen = false, exclusive = false, coach_takes = false;
  std::vector<std::pair<float, float>> coach_clicks, coach_moves;
  std::vector<ev::InputEvent> sent;
  std::vector<bool> draws;
};

Config config(bool absolute) {
  Config c;
  c.stream_width = 1920;
  c.stream_height = 1080;
  c.absolute_mouse_mode = absolute;
  return c;
}

TEST(Pointer, CoachOwningTheMouseTakesMotionAndKeepsItFromTheHost) {
  Coach coach;
  coach.owns = true;
  PointerPlatform w;
  w.coach = &coach;
  InputHandler h{config(true), 0};
  h.set_capture_active(w, true);
  const MouseMotion batch[] = {{400, 300, 1, 1}, {410, 305, 10, 5}};
  h.handle_mouse_motion_event(w, batch);
  EXPECT_EQ(w.coach_moves, (std::vector<std::pair<float, float>>{{410, 305}}));
  w.pointer_x = 410.4;
  w.pointer_y = 305.6;
  h.handle_mouse_button_event(w, 0, true);
  h.handle_mouse_button_event(w, 1, true);
  h.handle_mouse_wheel_event(w, WheelDelta{0, 1, true});
  EXPECT_TRUE(w.sent.empty());
  // The left button is offered at the rounded position first.
  EXPECT_EQ(w.coach_clicks, (std::vector<std::pair<float, float>>{{410, 306}}));
  // Captured in absolute mode with a coach that owns the mouse: the host draws the cursor.
  EXPECT_EQ(coach.relative_capture, std::vector<bool>{false});
  EXPECT_EQ(w.draws, std::vector<bool>{false});

  // The overlay lets go of the mouse but still takes a left click it wants.
  coach.owns = false;
  w.coach_takes = true;
  h.handle_mouse_button_event(w, 0, false);
  EXPECT_TRUE(w.sent.empty());
  h.handle_mouse_button_event(w, 1, false);
  ASSERT_EQ(w.of<ev::MouseButtonEvent>().size(), 1u);
  EXPECT_EQ(w.of<ev::MouseButtonEvent>()[0].button, 3);
}

TEST(Pointer, TheStreamsCoachClientNeverTakesTheMouseYet) {
  PointerPlatform w;
  const auto coach = coach_client(kp_coach::client::Client::create());
  ASSERT_NE(coach, nullptr);
  EXPECT_EQ(coach_client(nullptr), nullptr);
  w.coach = coach.get();
  InputHandler h{config(true), 0};
  h.set_capture_active(w, true);
  EXPECT_EQ(w.draws, std::vector<bool>{true});
  w.pointer_x = 500;
  w.pointer_y = 500;
  h.handle_mouse_button_event(w, 0, true);
  EXPECT_EQ(w.of<ev::MouseButtonEvent>().size(), 1u);
}

TEST(Pointer, WhoDrawsTheCursor) {
  struct Case {
    bool absolute, with_coach, owns;
    bool draws;
    std::vector<bool> relative_capture;
  };
  const Case cases[] = {
      {true, false, false, true, {}},     {false, false, false, false, {}},
      {true, true, false, true, {false}}, {true, true, true, false, {false}},
      {false, true, false, false, {true}},
  };
  for (const Case& c : cases) {
    Coach coach;
    coach.owns = c.owns;
    PointerPlatform w;
    w.coach = c.with_coach ? &coach : nullptr;
    InputHandler h{config(c.absolute), 0};
    h.set_capture_active(w, true);
    EXPECT_EQ(w.draws, std::vector<bool>{c.draws}) << c.absolute << c.with_coach << c.owns;
    EXPECT_EQ(coach.relative_capture, c.relative_capture);
    EXPECT_TRUE(w.cursor_changed);
  }
}

TEST(Pointer, CaptureWithoutAPointerHelperSumsMotion) {
  PointerPlatform w;
  w.relative_mode = true;
  InputHandler h{config(false), 0};
  const MouseMotion early[] = {{0, 0, 5, 5}};
  h.handle_mouse_motion_event(w, early); // not captured: nothing
  h.set_capture_active(w, true);
  EXPECT_TRUE(h.capture_active());
  EXPECT_FALSE(w.relative_mode);
  const MouseMotion batch[] = {{0, 0, 3, -2}, {0, 0, 4, -1}, {0, 0, 30000, 0}, {0, 0, 30000, 0}};
  h.handle_mouse_motion_event(w, batch);
  const auto moves = w.of<ev::MouseMoveEvent>();
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].dx, 32767); // held at the 16-bit edge rather than wrapped
  EXPECT_EQ(moves[0].dy, -3);
  // The capture combination lets go and takes again.
  h.perform_special_key_combo(w, 10);
  EXPECT_FALSE(h.capture_active());
  h.perform_special_key_combo(w, 10);
  EXPECT_TRUE(h.capture_active());
}

TEST(Pointer, RegionLockFollowsTheWindowUntilTheUserSetsIt) {
  struct Case {
    bool fullscreen, exclusive;
    std::uint32_t displays;
    bool lock;
  };
  const Case cases[] = {{false, false, 1, false}, {true, true, 2, true},
                        {true, false, 1, true},   {true, false, 2, false}};
  for (const Case& c : cases) {
    PointerPlatform w;
    w.fullscreen = c.fullscreen;
    w.exclusive = c.exclusive;
    w.displays_at_start = c.displays;
    InputHandler h{config(true), 0};
    h.set_capture_active(w, true);
    EXPECT_EQ(h.pointer_region_lock(), c.lock) << c.fullscreen << c.exclusive << c.displays;
    h.perform_special_key_combo(w, 17);
    EXPECT_EQ(h.pointer_region_lock(), !c.lock);
    w.fullscreen = !w.fullscreen; // the user's choice outlives a mode change
    h.update_pointer_region_lock(w);
    EXPECT_EQ(h.pointer_region_lock(), !c.lock);
  }
}

TEST(Pointer, CaptureGrabsSystemKeysByMode) {
  struct Case {
    std::uint8_t mode;
    bool fullscreen, grab;
  };
  const Case cases[] = {{0, true, false}, {1, false, false}, {1, true, true}, {2, false, true}};
  for (const Case& c : cases) {
    Config cfg = config(true);
    cfg.capture_system_keys = c.mode;
    PointerPlatform w;
    w.fullscreen = c.fullscreen;
    InputHandler h{cfg, 0};
    h.set_capture_active(w, true);
    EXPECT_EQ(w.system_keys_captured, c.grab) << int(c.mode) << c.fullscreen;
    EXPECT_EQ(h.keyboard_grab_active(), c.grab);
    h.set_capture_active(w, false);
    EXPECT_FALSE(w.system_keys_captured);
    // The grab combination turns it on whatever the mode, while captured.
    h.set_capture_active(w, true);
    if (!c.grab) {
      h.perform_special_key_combo(w, 19);
      EXPECT_TRUE(w.system_keys_captured);
      EXPECT_EQ(h.config().capture_system_keys, 2);
    }
    h.perform_special_key_combo(w, 19);
    EXPECT_FALSE(w.system_keys_captured);
    EXPECT_EQ(h.config().capture_system_keys, 0);
  }
}

TEST(Pointer, ButtonsAndWheelRules) {
  PointerPlatform w;
  std::vector<std::string> lines;
  Config c = config(false);
  c.swap_mouse_buttons = true;
  c.reverse_scroll_direction = true;
  InputHandler h{c, 0, [&](Level, std::string_view, std::string_view l) { lines.emplace_back(l); }};
  h.handle_mouse_button_event(w, 0, true); // not captured: tracked, not sent
  EXPECT_TRUE(w.sent.empty());
  EXPECT_EQ(w.mouse_buttons, 1u);
  h.handle_mouse_button_event(w, 0, false);
  h.set_capture_active(w, true);
  h.handle_mouse_button_event(w, 0, true);
  h.handle_mouse_button_event(w, 0, true); // a second press of a pressed button
  h.handle_mouse_button_event(w, 3, true); // back
  h.handle_mouse_button_event(w, 5, true); // a sixth button has no host number
  const auto b = w.of<ev::MouseButtonEvent>();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[0].button, 3); // left and right exchanged
  EXPECT_EQ(b[1].button, 4);
  EXPECT_EQ(w.mouse_buttons, 1u | 8u | 32u);
  EXPECT_EQ(lines.back(), "Unhandled button event: 6");
  h.handle_mouse_wheel_event(w, WheelDelta{-1, 1, true}); // up and right, reversed
  ASSERT_EQ(w.of<ev::ScrollEvent>().size(), 1u);
  EXPECT_EQ(w.of<ev::ScrollEvent>()[0].amount, -120);
  EXPECT_EQ(w.of<ev::HScrollEvent>()[0].amount, -120);
}

} // namespace
