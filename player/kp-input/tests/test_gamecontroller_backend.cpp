// The GameController backend on SDL virtual joysticks: arrival with the pad's identity,
// polled states with the focus rule, hot-plug, and the host's feedback reaching the device.

#include "kp_input/platform/macos/backend.h"

#include "virtual_pad.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <thread>
#include <tuple>
#include <variant>

namespace {

using namespace std::chrono_literals;
using namespace kp_input::platform::macos::gamepad;
using kp_input::handler::Config;
using kp_input::handler::InputHandler;
namespace ev = gs_input::stream;

struct BackendPlatform final : kp_input::handler::Platform {
  bool is_fullscreen() override { return false; }
  std::optional<std::string> clipboard_text() override { return std::nullopt; }
  void cursor_pointer(float, float) override {}
  void minimize_window() override {}
  bool coach_mouse_button(bool, float, float) override { return false; }
  void coach_mouse_motion(float, float) override {}
  void send(const ev::InputEvent& e) override { sent.push_back(e); }
  template <typename T> std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& e : sent) {
      if (auto* p = std::get_if<T>(&e)) out.push_back(*p);
    }
    return out;
  }
  std::vector<ev::InputEvent> sent;
};

SDL_Joystick* joystick_of(const GCControllerRef& c) {
  return SDL_GameControllerGetJoystick(c->sdlController());
}

class Backend : public ::testing::Test {
protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "0");
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
};

TEST_F(Backend, AnXboxPadArrivesAndIsPolledWithTheFocusRule) {
  kp_input::test_support::virtual_pad_t fake;
  const int index = fake.attach(0x045E, 0x02E0);
  ASSERT_GE(index, 0) << SDL_GetError();
  std::vector<std::string> lines;
  int wakes = 0;
  GameControllerBackend backend{false, [&] { ++wakes; },
                                [&](auto, auto, std::string_view l) { lines.emplace_back(l); }};
  EXPECT_EQ(backend.attached_count(), 1u);
  InputHandler handler{Config{}, std::uint32_t(backend.attached_count())};
  BackendPlatform window;
  window.has_focus = true;
  backend.poll(handler, window);
  const auto arrivals = window.of<ev::GamepadArrivalEvent>();
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0].gamepad_type, 1);
  EXPECT_EQ(arrivals[0].capabilities & 0x83, 0x83); // analog triggers, rumble, light
  ASSERT_NE(handler.slot(0).device, nullptr);
  EXPECT_EQ(handler.slot(0).gamepad_kind, 2);

  const GCControllerRef pad = GCController::controllers().at(0);
  SDL_JoystickSetVirtualButton(joystick_of(pad), SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(joystick_of(pad), SDL_CONTROLLER_AXIS_LEFTX, 16384);
  SDL_PumpEvents();
  window.sent.clear();
  backend.poll(handler, window);
  auto states = window.of<ev::GamepadStateEvent>();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().button_flags, 0x1000u);
  EXPECT_NEAR(states.back().left_x, 16384, 2);

  // Unfocused: a new push is held back, letting go is reported.
  window.has_focus = false;
  SDL_JoystickSetVirtualButton(joystick_of(pad), SDL_CONTROLLER_BUTTON_B, 1);
  SDL_JoystickSetVirtualAxis(joystick_of(pad), SDL_CONTROLLER_AXIS_RIGHTX, 30000);
  SDL_PumpEvents();
  window.sent.clear();
  backend.poll(handler, window);
  EXPECT_TRUE(window.sent.empty());
  SDL_JoystickSetVirtualButton(joystick_of(pad), SDL_CONTROLLER_BUTTON_A, 0);
  SDL_JoystickSetVirtualAxis(joystick_of(pad), SDL_CONTROLLER_AXIS_LEFTX, 0);
  SDL_PumpEvents();
  backend.poll(handler, window);
  states = window.of<ev::GamepadStateEvent>();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().button_flags, 0u);
  EXPECT_EQ(states.back().left_x, 0);
  EXPECT_EQ(states.back().right_x, 0);
  // Focus back: the still-held B and the right stick arrive.
  window.has_focus = true;
  window.sent.clear();
  backend.poll(handler, window);
  states = window.of<ev::GamepadStateEvent>();
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back().button_flags, 0x2000u);
  EXPECT_NEAR(states.back().right_x, 30000, 2);

  // The host's rumble reaches the pad and stops when its time is up.
  auto* device = handler.device_for_controller(0);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->rumble(0xFFFF, 0, 100));
  ASSERT_TRUE(fake.last_rumble());
  EXPECT_EQ(fake.last_rumble(), (std::pair<Uint16, Uint16>{65535, 0}));
  backend.poll(handler, window);
  EXPECT_EQ(fake.last_rumble(), (std::pair<Uint16, Uint16>{65535, 0}));
  std::this_thread::sleep_for(120ms);
  backend.poll(handler, window);
  EXPECT_EQ(fake.last_rumble(), (std::pair<Uint16, Uint16>{0, 0}));
  EXPECT_FALSE(device->rumble_triggers(0xFFFF, 0xFFFF, 50)); // no trigger motors here
  EXPECT_TRUE(device->set_led(255, 0, 128));
  EXPECT_EQ(fake.last_light(), std::make_tuple(Uint8{255}, Uint8{0}, Uint8{128}));
  EXPECT_FALSE(device->set_sensor_enabled(true, true));
  EXPECT_FALSE(device->send_dualsense_effect({}));
  device->set_player_index(2);
  EXPECT_EQ(pad->playerIndex(), GCControllerPlayerIndex3);
  device->set_player_index(7);
  EXPECT_EQ(pad->playerIndex(), GCControllerPlayerIndexUnset);

  SDL_JoystickDetachVirtual(index);
  SDL_PumpEvents();
  EXPECT_GE(wakes, 1);
  window.sent.clear();
  backend.poll(handler, window);
  EXPECT_EQ(handler.slot(0).device, nullptr);
  ASSERT_EQ(window.of<ev::GamepadStateEvent>().size(), 1u);
  EXPECT_EQ(window.of<ev::GamepadStateEvent>()[0].active_mask, 0);
  EXPECT_FALSE(backend.has_pads());
}

TEST_F(Backend, AHotPluggedDualSenseGetsItsIdentityAndTriggerEffects) {
  GameControllerBackend backend{false, {}};
  EXPECT_EQ(backend.attached_count(), 0u);
  InputHandler handler{Config{}, 0};
  BackendPlatform window;
  window.has_focus = true;
  backend.poll(handler, window);
  kp_input::test_support::virtual_pad_t fake;
  const int index = fake.attach(0x054C, 0x0CE6);
  ASSERT_GE(index, 0) << SDL_GetError();
  SDL_PumpEvents();
  backend.poll(handler, window);
  const auto arrivals = window.of<ev::GamepadArrivalEvent>();
  ASSERT_EQ(arrivals.size(), 1u);
  EXPECT_EQ(arrivals[0].gamepad_type, 2);
  EXPECT_EQ(arrivals[0].capabilities & 0x08, 0x08); // one touchpad
  EXPECT_EQ(arrivals[0].supported_buttons & 0x100000u, 0x100000u);
  EXPECT_EQ(handler.slot(0).gamepad_kind, 7);

  auto* device = handler.device_for_controller(0);
  ASSERT_NE(device, nullptr);
  kp_input::gamepad::DualSenseEffect effect;
  effect.flags = 0x04 | 0x08;
  effect.right_type = 0x25;
  effect.right = {0x18, 0, 3};
  effect.left_type = 0x03; // no mode for it: off
  EXPECT_TRUE(device->send_dualsense_effect(effect));
  const auto effects = fake.effects();
  ASSERT_EQ(effects.size(), 2u);
  EXPECT_EQ(effects[0][0], 0x04);
  EXPECT_EQ(effects[0][10], 0x02); // weapon
  EXPECT_EQ(effects[0][11], 85);   // 3/9 of 255
  EXPECT_EQ(effects[0][12], 113);  // 4/9
  EXPECT_EQ(effects[0][13], 128);  // strength 0.5
  EXPECT_EQ(effects[1][0], 0x08);
  EXPECT_EQ(effects[1][21], 0x05); // off
  SDL_JoystickDetachVirtual(index);
  SDL_PumpEvents();
  backend.poll(handler, window);
}

} // namespace
