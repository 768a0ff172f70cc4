#include <gtest/gtest.h>

#include "ovk/gamepad_adapter.h"
#include "ovk/reports.h"
#include "ovk/runtime.h"

namespace ovk {
namespace {

using B = GamepadButton;
using K = GamepadOutputKind;

class OvkGamepadAdapter : public ::testing::Test {
protected:
  void SetUp() override {
    RuntimeOptions options;
    options.backend_kind = BackendKind::fake;
    runtime = Runtime::create(std::move(options));
  }
  std::unique_ptr<GamepadStateAdapter> make(const DeviceProfile& profile) {
    auto made = GamepadStateAdapter::create(*runtime, CreateGamepadOptions{profile, {}});
    EXPECT_TRUE(made.status.ok()) << made.status.message();
    return std::move(made.adapter);
  }
  std::unique_ptr<Runtime> runtime;
};

TEST(OvkProfileSupport, TableOfFamilies) {
  struct Case {
    DeviceProfile profile;
    bool misc;
  };
  for (const Case& c : {Case{profiles::generic_gamepad(), true}, Case{profiles::xbox_360(), false},
                        Case{profiles::xbox_one(), false}, Case{profiles::xbox_series(), true},
                        Case{profiles::dualshock4(), false}, Case{profiles::dualsense(), true},
                        Case{profiles::switch_pro(), true}}) {
    const DeviceProfile& p = c.profile;
    const GamepadProfileSupport s = gamepad_profile_support(p);
    SCOPED_TRACE(p.name);
    EXPECT_EQ(s.rumble, p.rumble);
    EXPECT_EQ(s.trigger_rumble, p.trigger_rumble);
    EXPECT_EQ(s.lights, p.lights);
    EXPECT_EQ(s.adaptive_triggers, p.adaptive_triggers);
    EXPECT_EQ(s.motion, p.motion);
    EXPECT_EQ(s.touchpad, p.touchpad);
    EXPECT_EQ(s.battery, p.battery);
    EXPECT_EQ(s.misc_button, c.misc);
    EXPECT_EQ(s.touchpad_button, p.touchpad);
    EXPECT_EQ(s.player_lights, p.player_lights);
    EXPECT_EQ(supports_gamepad_button(p, B::misc), c.misc);
    EXPECT_EQ(supports_gamepad_button(p, B::touchpad_click), p.touchpad);
    for (int b = 0; b <= 14; ++b) {
      EXPECT_TRUE(supports_gamepad_button(p, static_cast<B>(b)));
    }
    EXPECT_FALSE(supports_gamepad_button(p, static_cast<B>(17)));
    EXPECT_EQ(supports_gamepad_output(p, K::rumble), p.rumble);
    EXPECT_EQ(supports_gamepad_output(p, K::light), p.lights);
    EXPECT_EQ(supports_gamepad_output(p, K::adaptive_triggers), p.adaptive_triggers);
    EXPECT_EQ(supports_gamepad_output(p, K::trigger_rumble), p.trigger_rumble);
    EXPECT_EQ(supports_gamepad_output(p, K::player_lights), p.player_lights);
    EXPECT_TRUE(supports_gamepad_output(p, K::raw));
    EXPECT_FALSE(supports_gamepad_output(p, static_cast<K>(6)));
  }
  EXPECT_EQ(gamepad_profile_support(profiles::keyboard()), GamepadProfileSupport{});
  EXPECT_FALSE(supports_gamepad_button(profiles::mouse(), B::a));
  EXPECT_FALSE(supports_gamepad_output(profiles::mouse(), K::raw));
  DeviceProfile silent = profiles::switch_pro();
  silent.output_report_size = 0;
  EXPECT_FALSE(supports_gamepad_output(silent, K::raw));
  EXPECT_TRUE(supports_gamepad_output(silent, K::rumble));
}

TEST_F(OvkGamepadAdapter, CreateSubmitsTheNeutralState) {
  auto adapter = make(profiles::dualshock4_usb());
  ASSERT_TRUE(adapter);
  EXPECT_TRUE(adapter->is_open());
  Gamepad* pad = adapter->gamepad();
  EXPECT_EQ(pad->submit_count(), 1u);
  const auto report = pad->last_input_report();
  auto expected = reports::pack_input_report(profiles::dualshock4_usb(), GamepadState{});
  ASSERT_EQ(report.size(), expected.size());
  expected[10] = report[10]; // time stamp
  expected[11] = report[11];
  EXPECT_EQ(report, expected);
  EXPECT_EQ(adapter->state(), GamepadState{});
}

TEST_F(OvkGamepadAdapter, CreateFailures) {
  DeviceProfile tiny = profiles::generic_gamepad();
  tiny.input_report_size = 8;
  auto made = GamepadStateAdapter::create(*runtime, CreateGamepadOptions{tiny, {}});
  EXPECT_EQ(made.status.message(), "failed to pack gamepad input report");
  EXPECT_FALSE(made.adapter);
  EXPECT_EQ(runtime->active_device_count(), 0u);

  made = GamepadStateAdapter::create(*runtime, CreateGamepadOptions{profiles::mouse(), {}});
  EXPECT_EQ(made.status.message(), "device profile is not a gamepad");
  EXPECT_FALSE(made.adapter);
}

TEST_F(OvkGamepadAdapter, Xbox360RefusesWhatItCannotShow) {
  auto adapter = make(profiles::xbox_360());
  const OperationStatus misc = adapter->set_button(B::misc, true);
  EXPECT_EQ(misc.code(), ErrorCode::unsupported);
  EXPECT_EQ(misc.message(), "selected gamepad profile cannot expose the requested button");
  EXPECT_TRUE(adapter->set_button(B::dpad_left, true).ok());
  EXPECT_EQ(adapter->set_touchpad_contact(5, {}).message(),
            "selected gamepad profile cannot expose touchpad input");
  EXPECT_EQ(adapter->clear_touchpad_contact(0).code(), ErrorCode::unsupported);
  EXPECT_EQ(adapter->set_motion({}, {}).message(),
            "selected gamepad profile cannot expose motion sensor input");
  EXPECT_EQ(adapter->set_acceleration(std::nullopt).code(), ErrorCode::unsupported);
  EXPECT_EQ(adapter->clear_motion().code(), ErrorCode::unsupported);
  EXPECT_EQ(adapter->set_battery({}).message(),
            "selected gamepad profile cannot expose battery input");
  EXPECT_EQ(adapter->clear_battery().code(), ErrorCode::unsupported);

  GamepadState expected;
  expected.buttons.set(B::dpad_left, true);
  EXPECT_EQ(adapter->state(), expected);
  EXPECT_EQ(adapter->gamepad()->submit_count(), 2u);
}

TEST_F(OvkGamepadAdapter, DualSenseTouchpadAndMotion) {
  auto adapter = make(profiles::dualsense_usb());
  const OperationStatus range = adapter->set_touchpad_contact(2, {1, true, 0.5f, 0.5f});
  EXPECT_EQ(range.code(), ErrorCode::invalid_argument);
  EXPECT_EQ(range.message(), "touchpad contact index is out of range");
  const GamepadTouchContact contact{7, true, 0.25f, 0.75f};
  EXPECT_TRUE(adapter->set_touchpad_contact(1, contact).ok());
  EXPECT_EQ(adapter->gamepad()->last_submitted_state().touchpad[1], contact);
  EXPECT_TRUE(adapter->set_button(B::touchpad_click, true).ok());
  EXPECT_TRUE(adapter->set_button(B::misc, true).ok());

  EXPECT_TRUE(adapter->set_motion({1, 2, 3}, {4, 5, 6}).ok());
  EXPECT_TRUE(adapter->set_acceleration(std::nullopt).ok());
  EXPECT_FALSE(adapter->gamepad()->last_submitted_state().acceleration.has_value());
  EXPECT_EQ(adapter->gamepad()->last_submitted_state().gyroscope, (Vector3{4, 5, 6}));
  EXPECT_TRUE(adapter->set_gyroscope(Vector3{7, 8, 9}).ok());
  EXPECT_TRUE(adapter->clear_motion().ok());
  EXPECT_FALSE(adapter->state().gyroscope.has_value());
  EXPECT_TRUE(adapter->set_battery({2, 150}).ok());
  EXPECT_EQ(adapter->state().battery->level, 150);                           // as requested
  EXPECT_EQ(adapter->gamepad()->last_submitted_state().battery->level, 100); // as submitted
  EXPECT_TRUE(adapter->clear_battery().ok());
  EXPECT_TRUE(adapter->clear_touchpad_contact(1).ok());
  EXPECT_EQ(adapter->state().touchpad[1], GamepadTouchContact{});
}

TEST_F(OvkGamepadAdapter, PartialUpdatesSubmitTheWholeState) {
  auto adapter = make(profiles::switch_pro());
  EXPECT_TRUE(adapter->set_left_stick({0.5f, 0.5f}).ok());
  EXPECT_TRUE(adapter->set_right_stick({-2.0f, 0.0f}).ok());
  EXPECT_TRUE(adapter->set_right_trigger(0.25f).ok());
  EXPECT_EQ(adapter->state().right_stick.x, -2.0f);
  const GamepadState submitted = adapter->gamepad()->last_submitted_state();
  EXPECT_EQ(submitted.left_stick, (Stick{0.5f, 0.5f}));
  EXPECT_EQ(submitted.right_stick.x, -1.0f);
  EXPECT_EQ(submitted.right_trigger, 0.25f);
  EXPECT_EQ(adapter->gamepad()->submit_count(), 4u);

  GamepadState whole;
  whole.touchpad[0].active = true; // not expressible on this profile, but set_state takes all
  EXPECT_TRUE(adapter->set_state(whole).ok());
  EXPECT_EQ(adapter->state(), whole);
}

TEST_F(OvkGamepadAdapter, ClosedGamepadStillCachesUpdates) {
  auto adapter = make(profiles::generic_gamepad());
  EXPECT_TRUE(adapter->close().ok());
  EXPECT_FALSE(adapter->is_open());
  const OperationStatus status = adapter->set_left_trigger(0.5f);
  EXPECT_EQ(status.code(), ErrorCode::closed);
  EXPECT_EQ(status.message(), "gamepad is closed");
  EXPECT_EQ(adapter->state().left_trigger, 0.5f);
  EXPECT_EQ(adapter->set_button(B::a, true).message(), "gamepad is closed");
  EXPECT_TRUE(adapter->state().buttons.test(B::a));
  EXPECT_EQ(adapter->dispatch_output({}).message(), "gamepad is closed");
}

TEST_F(OvkGamepadAdapter, EmptyAdapterRefusesEverything) {
  GamepadStateAdapter empty{nullptr};
  EXPECT_EQ(empty.support(), GamepadProfileSupport{});
  EXPECT_FALSE(empty.is_open());
  EXPECT_EQ(empty.gamepad(), nullptr);
  const std::vector<OperationStatus> refused = {
      empty.submit(),
      empty.close(),
      empty.set_button(B::a, true),
      empty.set_motion({}, {}),
      empty.set_battery({}),
      empty.set_touchpad_contact(9, {}),
      empty.dispatch_output({}),
      empty.set_left_stick({}),
  };
  for (const OperationStatus& s : refused) {
    EXPECT_EQ(s.code(), ErrorCode::closed);
    EXPECT_EQ(s.message(), "gamepad adapter has no owned gamepad");
  }
  empty.set_output_callback([](GamepadOutput) {});
}

TEST_F(OvkGamepadAdapter, MoveAndDestroyClose) {
  auto a = make(profiles::xbox_one());
  auto b = make(profiles::xbox_series());
  EXPECT_EQ(runtime->active_device_count(), 2u);
  GamepadStateAdapter moved(std::move(*a));
  EXPECT_TRUE(moved.is_open());
  EXPECT_FALSE(a->is_open());
  a.reset();
  EXPECT_EQ(runtime->active_device_count(), 2u);
  moved = std::move(*b); // the gamepad moved owned goes
  EXPECT_EQ(runtime->active_device_count(), 1u);
  EXPECT_EQ(moved.gamepad()->profile().gamepad_kind, GamepadProfileKind::xbox_series);
  EXPECT_TRUE(moved.support().misc_button);

  int outputs = 0;
  moved.set_output_callback([&](GamepadOutput) { ++outputs; });
  EXPECT_TRUE(moved.dispatch_output({}).ok());
  EXPECT_EQ(outputs, 1);
}

} // namespace
} // namespace ovk
