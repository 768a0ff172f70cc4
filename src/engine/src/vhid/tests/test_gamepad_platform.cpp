// Virtual gamepads over the device library's test back end: kinds, identities, the state
// map, touch slots, battery, the feedback filter and its way to the client's queue.

#include <gtest/gtest.h>

#include <memory>

#include "config/config.h"
#include "input/input_pad_identity.h"
#include "ovk/gamepad_adapter.h"
#include "ovk/runtime.h"
#include "platform/capabilities.h"
#include "vhid/macos/gamepad.h"
#include "vhid/macos/morrowdeck_input.h"
#include "testing/log_capture.h"
#include "core/thread_safe.h"

namespace {

namespace md = platf::morrowdeck;
using platf::gamepad_feedback_e;

class gamepad_platform : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = config::input;
    config::input.gamepad = "auto";
    config::input.motion_as_ds4 = true;
    config::input.touchpad_as_ds4 = true;
    config::input.ds4_back_as_touchpad_click = true;
    config::input.morrowdeck_randomize_mac = true;
    runtime = ovk::Runtime::create({ovk::BackendKind::fake, {}});
    queue = mail->queue<platf::gamepad_feedback_msg_t>(mail::gamepad_feedback);
  }
  void TearDown() override {
    table = {};
    config::input = saved_;
  }

  int alloc(int slot, platf::gamepad_arrival_t arrival, std::uint8_t number = 0) {
    return md::alloc_gamepad(runtime.get(), table, {slot, number}, arrival, queue);
  }
  ovk::GamepadStateAdapter& adapter(int slot) { return *table.slots.at(slot)->adapter; }

  std::vector<platf::gamepad_feedback_msg_t> feedback() {
    std::vector<platf::gamepad_feedback_msg_t> out;
    while (queue->peek()) {
      out.push_back(*queue->pop());
    }
    return out;
  }

  std::unique_ptr<ovk::Runtime> runtime;
  md::gamepad_table_t table;
  safe::mail_t mail = std::make_shared<safe::mail_raw_t>();
  platf::feedback_queue_t queue;

private:
  config::input_t saved_;
};

TEST_F(gamepad_platform, kind_names_and_auto_choice) {
  EXPECT_EQ(md::profile_for_name("ds4").gamepad_kind, ovk::GamepadProfileKind::dualshock4);
  EXPECT_EQ(md::profile_for_name("switch").gamepad_kind, ovk::GamepadProfileKind::switch_pro);
  for (const char* other : {"xseries", "auto", "ds4 ", "nonsense"}) {
    EXPECT_EQ(md::profile_for_name(other).name, "xseries") << other;
  }

  struct row_t {
    std::uint8_t type;
    std::uint16_t capabilities;
    bool motion_as_ds4, touchpad_as_ds4;
    const char* kind;
    const char* line;
  };
  const row_t rows[] = {
      {1, 0x30, true, true, "xseries", "(auto-selected by client-reported type)"},
      {3, 0, true, true, "switch", "Nintendo Switch Pro controller"},
      {2, 0, true, true, "ds5", "DualSense controller (auto-selected by client-reported type)"},
      {0, 0x10, true, true, "ds5", "(auto-selected by motion sensor presence)"},
      {0, 0x08, false, true, "ds5", "(auto-selected by touchpad presence)"},
      {0, 0x18, false, false, "xseries", "Xbox Series controller (default)"},
  };
  for (const auto& row : rows) {
    config::input.motion_as_ds4 = row.motion_as_ds4;
    config::input.touchpad_as_ds4 = row.touchpad_as_ds4;
    test::log_capture_t log;
    platf::gamepad_arrival_t arrival{row.type, row.capabilities, 0, 0};
    EXPECT_EQ(md::choose_gamepad_kind(arrival).name, row.kind);
    EXPECT_TRUE(log.contains(row.line)) << row.line;
  }
}

TEST_F(gamepad_platform, manual_selection_and_bad_slots) {
  config::input.gamepad = "something-else";
  {
    test::log_capture_t log;
    ASSERT_EQ(alloc(2, {}), 0);
    EXPECT_TRUE(log.contains("Gamepad 2 will be Tallowfen (libmorrowdeck) X-Box Series "
                             "Controller (manual selection)"));
  }
  test::log_capture_t log;
  EXPECT_EQ(alloc(16, {}), -1);
  EXPECT_TRUE(log.contains("Invalid libmorrowdeck gamepad index: 16"));
  md::gamepad_update(table, 16, {});
  md::gamepad_battery(table, {{16, 0}, 3, 50});
  EXPECT_EQ(log.count("libmorrowdeck"), 1);
}

TEST_F(gamepad_platform, identities) {
  config::input.morrowdeck_randomize_mac = false;
  EXPECT_EQ(md::gamepad_identity(ovk::profiles::dualshock4(), 3, 0), "02:00:00:00:00:03");
  const auto seed = vpad::device_seed("client", 1);
  EXPECT_EQ(md::gamepad_identity(ovk::profiles::dualsense(), 3, seed),
            vpad::mac_string(vpad::mac_address(seed)));
  EXPECT_EQ(md::gamepad_identity(ovk::profiles::xbox_series(), 3, seed), vpad::instance_id(seed));
  EXPECT_EQ(md::gamepad_identity(ovk::profiles::xbox_series(), 7, 0), "brindlow-gamepad-7");
  config::input.morrowdeck_randomize_mac = true;
  const auto random = md::gamepad_identity(ovk::profiles::dualsense(), 3, 0);
  EXPECT_EQ(random.size(), 17u);
  EXPECT_EQ(random.substr(0, 6), "02:00:");
}

TEST_F(gamepad_platform, state_map) {
  ovk::GamepadProfileSupport plain;
  platf::gamepad_state_t in;
  in.buttonFlags = 0x1000 | 0x0020 | 0x0400 | 0x0008 | 0x200000 | 0x100000;
  in.leftStickX = -32768;
  in.leftStickY = 32767;
  in.rightStickX = -16384;
  in.leftTrigger = 255;
  auto out = md::make_gamepad_state(in, plain);
  EXPECT_TRUE(out.buttons.test(ovk::GamepadButton::a));
  EXPECT_TRUE(out.buttons.test(ovk::GamepadButton::back));
  EXPECT_TRUE(out.buttons.test(ovk::GamepadButton::guide));
  EXPECT_TRUE(out.buttons.test(ovk::GamepadButton::dpad_right));
  EXPECT_FALSE(out.buttons.test(ovk::GamepadButton::misc));
  EXPECT_FALSE(out.buttons.test(ovk::GamepadButton::touchpad_click));
  EXPECT_FLOAT_EQ(out.left_stick.x, -1.0f);
  EXPECT_FLOAT_EQ(out.left_stick.y, 1.0f);
  EXPECT_FLOAT_EQ(out.right_stick.x, -0.5f);
  EXPECT_FLOAT_EQ(out.left_trigger, 1.0f);

  ovk::GamepadProfileSupport ds;
  ds.misc_button = true;
  ds.touchpad_button = true;
  in.buttonFlags = 0x0020;
  out = md::make_gamepad_state(in, ds);
  EXPECT_TRUE(out.buttons.test(ovk::GamepadButton::touchpad_click)); // back clicks the pad
  EXPECT_TRUE(out.buttons.test(ovk::GamepadButton::back));
  config::input.ds4_back_as_touchpad_click = false;
  EXPECT_FALSE(md::make_gamepad_state(in, ds).buttons.test(ovk::GamepadButton::touchpad_click));
}

TEST_F(gamepad_platform, update_keeps_motion_battery_and_touch) {
  ASSERT_EQ(alloc(0, {2, 0x38, 0, 0}), 0);
  md::gamepad_motion(table, {{0, 0}, 1, 1.0f, 2.0f, 3.0f});
  md::gamepad_battery(table, {{0, 0}, 4, 150});
  md::gamepad_touch(table, {{0, 0}, 1, 9, -0.2f, 0.5f, 0.9f});
  md::gamepad_update(table, 0, {0x1000, 0, 0, 0, 0, 0, 0});
  const auto& s = adapter(0).state();
  EXPECT_TRUE(s.buttons.test(ovk::GamepadButton::a));
  EXPECT_EQ(s.acceleration, (ovk::Vector3{1.0f, 2.0f, 3.0f}));
  ASSERT_TRUE(s.battery);
  EXPECT_EQ(s.battery->status, 6);
  EXPECT_EQ(s.battery->level, 100);
  EXPECT_TRUE(s.touchpad[0].active);
  EXPECT_FLOAT_EQ(s.touchpad[0].x, 0.0f);

  md::gamepad_battery(table, {{0, 0}, 1, 100});
  EXPECT_FALSE(adapter(0).state().battery);
}

TEST_F(gamepad_platform, touch_slots) {
  ASSERT_EQ(alloc(0, {2, 0x08, 0, 0}), 0);
  md::gamepad_touch(table, {{0, 0}, 1, 11, 0.1f, 0.1f, 0.5f}); // exactly 0.5: not touching
  md::gamepad_touch(table, {{0, 0}, 1, 12, 0.2f, 0.2f, 1.0f});
  const auto before = adapter(0).state().touchpad;
  EXPECT_FALSE(before[0].active);
  EXPECT_TRUE(before[1].active);
  {
    test::log_capture_t log;
    md::gamepad_touch(table, {{0, 0}, 1, 13, 0.3f, 0.3f, 1.0f});
    EXPECT_TRUE(log.contains("No free libmorrowdeck gamepad touch slots"));
  }
  EXPECT_EQ(adapter(0).state().touchpad, before);
  md::gamepad_touch(table, {{0, 0}, 2, 12, 0, 0, 0}); // finger 12 lifts
  md::gamepad_touch(table, {{0, 0}, 1, 13, 0.3f, 0.3f, 1.0f});
  EXPECT_TRUE(adapter(0).state().touchpad[1].active);
  EXPECT_FLOAT_EQ(adapter(0).state().touchpad[1].x, 0.3f);
  md::gamepad_touch(table, {{0, 0}, 7, 0, 0, 0, 0}); // cancel all
  EXPECT_FALSE(adapter(0).state().touchpad[1].active);
}

TEST_F(gamepad_platform, feedback_filter) {
  md::feedback_filter_t filter;
  ovk::GamepadOutput rumble;
  rumble.kind = ovk::GamepadOutputKind::rumble;
  rumble.strong = 100;
  rumble.weak = 200;
  auto first = filter.filter(3, rumble);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, gamepad_feedback_e::rumble);
  EXPECT_EQ(first->controllerNumber, 3);
  EXPECT_EQ(first->data.rumble.lowFrequency, 100);
  EXPECT_EQ(first->data.rumble.highFrequency, 200);
  EXPECT_FALSE(filter.filter(3, rumble));
  filter.reset();
  EXPECT_TRUE(filter.filter(3, rumble));

  ovk::GamepadOutput lights;
  lights.kind = ovk::GamepadOutputKind::player_lights;
  lights.player_lights = {true, false, true, false, false, true, false, false};
  auto leds = filter.filter(0, lights);
  ASSERT_TRUE(leds);
  EXPECT_EQ(leds->data.player_leds.solid, 0b0101);
  EXPECT_EQ(leds->data.player_leds.flashing, 0b0010);
  EXPECT_FALSE(filter.filter(0, lights));

  ovk::GamepadOutput adaptive;
  adaptive.kind = ovk::GamepadOutputKind::adaptive_triggers;
  adaptive.trigger_effect_flags = 0x0C;
  adaptive.left_trigger_parameters[9] = 7;
  EXPECT_TRUE(filter.filter(0, adaptive));
  auto again = filter.filter(0, adaptive);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data.adaptive_triggers.left[9], 7);

  ovk::GamepadOutput raw;
  raw.kind = ovk::GamepadOutputKind::raw;
  EXPECT_FALSE(filter.filter(0, raw));
}

TEST_F(gamepad_platform, feedback_reaches_the_queue_and_rebind_resends) {
  ASSERT_EQ(alloc(4, {2, 0x30, 0, 0}, 1), 0);
  auto start = feedback();
  ASSERT_EQ(start.size(), 2u); // a motion-capable profile asks for both sensors
  EXPECT_EQ(start[0].type, gamepad_feedback_e::motion_event_state);
  EXPECT_EQ(start[0].data.motion_event_state.motionType, 1);
  EXPECT_EQ(start[1].data.motion_event_state.motionType, 2);
  EXPECT_EQ(start[1].data.motion_event_state.reportRate, 100);

  ovk::GamepadOutput rumble;
  rumble.kind = ovk::GamepadOutputKind::rumble;
  rumble.strong = 0x4000;
  ASSERT_TRUE(adapter(4).dispatch_output(rumble).ok());
  ASSERT_TRUE(adapter(4).dispatch_output(rumble).ok());
  auto got = feedback();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].controllerNumber, 1);

  auto other_mail = std::make_shared<safe::mail_raw_t>();
  auto other = other_mail->queue<platf::gamepad_feedback_msg_t>(mail::gamepad_feedback);
  ASSERT_EQ(md::rebind_gamepad(table, {4, 2}, other), 0);
  ASSERT_TRUE(adapter(4).dispatch_output(rumble).ok());
  EXPECT_TRUE(feedback().empty());
  int on_other = 0;
  while (other->peek()) {
    auto msg = *other->pop();
    on_other += msg.type == gamepad_feedback_e::rumble && msg.controllerNumber == 2;
  }
  EXPECT_EQ(on_other, 1);
  EXPECT_EQ(md::rebind_gamepad(table, {5, 0}, other), -1);

  // A freed gamepad's late output goes nowhere.
  auto keep = table.slots[4];
  md::free_gamepad(table, 4);
  EXPECT_FALSE(md::has_gamepad(table, 4));
}

TEST_F(gamepad_platform, supported_kinds_follow_the_runtime) {
  const auto list = md::supported_gamepads(runtime.get());
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[0].name, "auto");
  EXPECT_EQ(list[5].name, "ds4");
  const auto fixed = md::static_supported_gamepads();
  EXPECT_TRUE(fixed[0].enabled);
  EXPECT_FALSE(fixed[1].enabled);
}

// The capability bits players see in the stream description come from the installed back end.
TEST_F(gamepad_platform, capabilities_follow_driver_and_kind) {
  struct row_t {
    const char* driver;
    const char* gamepad;
    std::uint32_t expected;
  };
  const row_t rows[] = {
      {"", "auto", 0x02}, {"none", "ds5", 0}, {"none", "auto", 0}, {"", "ds5", 0x02},
      {"", "x360", 0},
  };
  EXPECT_EQ(platf::get_capabilities(), 0u) << "the logging back end offers nothing";
  auto previous =
      platf::set_input_backend(std::make_shared<md::desktop_input_backend_t>(ovk::BackendKind::fake));
  for (const auto& row : rows) {
    config::input.gamepad_driver = row.driver;
    config::input.gamepad = row.gamepad;
    EXPECT_EQ(platf::get_capabilities(), row.expected) << row.driver << '/' << row.gamepad;
  }
  EXPECT_EQ(platf::supported_gamepads(nullptr).size(), 8u);
  EXPECT_TRUE(platf::supported_gamepads(nullptr)[0].enabled);
  platf::set_input_backend(previous);
}

} // namespace
