#pragma once
// The scripted input of the test modes, run by the input session's pump: with
// KESTROVE_PLAYER_TEST_INPUT=1 a test pad joins and a 16-step round every 4 seconds focuses
// the window, types "a", moves and clicks, and presses the pad's button 0 with its left stick;
// with KESTROVE_PLAYER_TEST_COACH=1 the pointer draws a stroke every 6 seconds. Main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include <kp_input/handler.h>

namespace kestrove_player::input {

// Synthetic window events of the scripted test input (posted so the window receives them as
// ordinary events). Missing members post nothing.
struct TestEvents {
  std::function<void()> focus; // the window to the front, focused
  std::function<void(bool down)> key_a;
  // AppKit's mouse event type (1 left down, 2 left up, 5 moved, 6 left dragged), logical
  // points with the origin at the window's bottom left.
  std::function<void(std::uint64_t type, double x, double y)> mouse;
};

// The test pad's device id with the input handler.
inline constexpr std::int32_t test_pad_id = static_cast<std::int32_t>(0xF0000001u);

class TestSchedules {
public:
  using Instant = std::chrono::steady_clock::time_point;

  // Reads the two variables; each starts only when set to exactly "1".
  static TestSchedules from_environment(Instant start);

  bool test_input() const { return next_input_.has_value(); }
  // One pump's share: the test pad's arrival on the first call, then at most one step of each
  // schedule that is due. w, h: the window's logical size.
  void pump(Instant now, kp_input::handler::InputHandler& handler, kp_input::handler::Platform& platform,
            double w, double h, const TestEvents& events);
  // The earliest step still to come.
  std::optional<Instant> next() const;

private:
  void input_step(kp_input::handler::InputHandler& handler, kp_input::handler::Platform& platform, double h,
                  const TestEvents& events);
  void coach_step(double w, double h, const TestEvents& events);

  std::optional<Instant> next_input_;
  std::uint32_t input_steps_ = 0;
  bool pad_added_ = false;
  std::optional<Instant> next_coach_;
  std::uint32_t coach_steps_ = 0;
};

} // namespace kestrove_player::input
