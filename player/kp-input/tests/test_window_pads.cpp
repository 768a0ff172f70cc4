// Gamepads through the window's loop: the poll schedule as a table, then a real window under
// a private X server with SDL virtual joysticks hot-plugged while the loop runs, polled every
// 2 milliseconds while one is connected, its presses reaching the handler's output and the
// host's rumble stopped by the loop when its time is up.

#include "kp_input/platform/pad.h"
#include "virtual_pad.h"
#include "window_driver.h"

#include <Metal/macsim_gl_worker.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <thread>

#include "x_session.h"

namespace kp_input_tests {
namespace {

namespace kh = kp_input::handler;
using kp_input::platform::pad::PollSchedule;

TEST(PadPolling, ScheduleOfTheWindowLoop) {
  PollSchedule s;
  const auto t0 = PollSchedule::Clock::time_point{} + 1h;
  // The first turn polls, so pads attached before the session connect.
  EXPECT_EQ(s.wake_at(false), PollSchedule::Clock::time_point::min());
  EXPECT_TRUE(s.start_poll(t0, false));
  // No pads: the loop sleeps until an event.
  EXPECT_FALSE(s.start_poll(t0 + 1s, false));
  EXPECT_EQ(s.wake_at(false), std::nullopt);
  // A hot-plug wake polls at the next turn, whatever the time.
  s.wake();
  EXPECT_EQ(s.wake_at(false), PollSchedule::Clock::time_point::min());
  EXPECT_TRUE(s.start_poll(t0 + 1s, false));
  // Pads: every 2 milliseconds.
  EXPECT_EQ(s.wake_at(true), t0 + 1s + 2ms);
  EXPECT_FALSE(s.start_poll(t0 + 1s + 1ms, true));
  EXPECT_TRUE(s.start_poll(t0 + 1s + 2ms, true));
  EXPECT_EQ(s.wake_at(true), t0 + 1s + 4ms);
}

template <typename F> bool eventually(F&& f, std::chrono::milliseconds timeout = 5s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(WindowPads, HotPlugPollingAndRumbleThroughTheWindowLoop) {
  tf::testsupport::x_session_t x{{.width = 1280, .height = 720}};
  ASSERT_TRUE(x.ok()) << x.error();
  x.use_as_default();
  const macsim::mtl::workers_ended_guard_t workers_ended;
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
  kp_input::test_support::virtual_pad_t fake;
  WindowDriver driver({.config = {}, .with_pads = true});
  std::string error;
  const bool ran = driver.run(
      [&](WindowDriver& d) {
        const std::string id = std::to_string(d.x11_window());
        x.xdotool({"windowactivate", "--sync", id});
        ASSERT_TRUE(eventually([&] {
          bool focused = false;
          d.on_loop([&](kh::InputHandler&, kh::Platform& p) { focused = p.has_focus; });
          return focused;
        }));
        // No pad: the loop does not poll on its own.
        auto polls = d.polls();
        std::this_thread::sleep_for(150ms);
        EXPECT_LE(d.polls() - polls, 3u);

        const int index = fake.attach();
        ASSERT_GE(index, 0) << SDL_GetError();
        ASSERT_TRUE(d.wait_for([](const Recorded& r) { return !of_kind<ev::GamepadArrivalEvent>(r.sent).empty(); }));
        const auto arrival = of_kind<ev::GamepadArrivalEvent>(d.recorded().sent).at(0);
        EXPECT_EQ(arrival.gamepad_type, 1);
        // A pad: about every 2 milliseconds (the test asks for a fifth of that).
        polls = d.polls();
        std::this_thread::sleep_for(200ms);
        EXPECT_GE(d.polls() - polls, 20u);

        SDL_Joystick* joystick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
        ASSERT_NE(joystick, nullptr);
        SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 1);
        ASSERT_TRUE(d.wait_for([](const Recorded& r) {
          const auto s = of_kind<ev::GamepadStateEvent>(r.sent);
          return !s.empty() && s.back().button_flags == 0x1000u;
        }));
        SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, 0);
        ASSERT_TRUE(d.wait_for([](const Recorded& r) {
          const auto s = of_kind<ev::GamepadStateEvent>(r.sent);
          return !s.empty() && s.back().button_flags == 0u;
        }));

        // The host's rumble: on at once, off again by the loop when its 150 ms are up.
        bool accepted = false;
        d.on_loop([&](kh::InputHandler& h, kh::Platform&) {
          accepted = h.device_for_controller(0)->rumble(0xFFFF, 0x8000, 150);
        });
        EXPECT_TRUE(accepted);
        EXPECT_EQ(fake.last_rumble(), (std::pair<Uint16, Uint16>{0xFFFF, 0x8000}));
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(eventually([&] { return fake.last_rumble() == std::pair<Uint16, Uint16>{0, 0}; }));
        EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);

        d.clear();
        SDL_JoystickDetachVirtual(index);
        ASSERT_TRUE(d.wait_for([](const Recorded& r) {
          const auto s = of_kind<ev::GamepadStateEvent>(r.sent);
          return !s.empty() && s.back().active_mask == 0;
        }));
        std::this_thread::sleep_for(50ms);
        polls = d.polls();
        std::this_thread::sleep_for(150ms);
        EXPECT_LE(d.polls() - polls, 3u);
      },
      &error);
  EXPECT_TRUE(ran) << error;
}

} // namespace
} // namespace kp_input_tests
