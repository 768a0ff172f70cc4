// The handler's gamepad half against a recording window and recording pads.

#include "kp_input/handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <variant>

namespace {

using namespace kp_input::handler;
using kp_input::gamepad::GamepadDevice;
using kp_input::gamepad::GamepadInfo;
namespace ev = gs_input::stream;

struct GamepadPlatform final : Platform {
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
  ev::GamepadStateEvent last_state() const { return of<ev::GamepadStateEvent>().back(); }
  std::vector<ev::InputEvent> sent;
};

struct PadLog {
  std::vector<std::int32_t> player_indices;
  std::vector<std::pair<bool, bool>> sensors;
};

struct Pad final : GamepadDevice {
  explicit Pad(PadLog& log) : log{log} {}
  bool rumble(std::uint16_t, std::uint16_t, std::uint32_t) override { return true; }
  bool rumble_triggers(std::uint16_t, std::uint16_t, std::uint32_t) override { return true; }
  bool set_led(std::uint8_t, std::uint8_t, std::uint8_t) override { return true; }
  bool set_sensor_enabled(bool gyro, bool on) override {
    log.sensors.emplace_back(gyro, on);
    return true;
  }
  void set_player_index(std::int32_t i) override { log.player_indices.push_back(i); }
  bool send_dualsense_effect(const kp_input::gamepad::DualSenseEffect&) override { return false; }
  PadLog& log;
};

struct Line {
  Level level;
  std::string text;
};

struct GamepadFixture {
  explicit GamepadFixture(Config config = {}, std::uint32_t initial = 0)
      : handler{config, initial, [this](Level l, std::string_view, std::string_view t) {
                  lines.push_back({l, std::string{t}});
                }} {
    handler.set_clock([this] { return now; });
  }
  void add(std::int32_t id, GamepadInfo info = xbox()) {
    handler.handle_controller_device_added(window, id, info, std::make_unique<Pad>(pads));
  }
  void press(std::int32_t id, std::uint32_t b) { handler.handle_controller_button_event(window, id, b, true); }
  void release(std::int32_t id, std::uint32_t b) {
    handler.handle_controller_button_event(window, id, b, false);
  }
  void axes(std::int32_t id, std::vector<std::pair<std::uint8_t, std::int16_t>> u) {
    handler.handle_controller_axis_event(window, id, u);
  }
  bool logged(const std::string& text) const {
    for (const auto& l : lines) {
      if (l.text == text) return true;
    }
    return false;
  }
  static GamepadInfo xbox() {
    GamepadInfo i;
    i.name = "Xbox One Wireless Controller";
    i.guid = "0500a54b5e040000e0020000ff7f6d04";
    i.vendor_id = 0x045E;
    i.product_id = 0x02E0;
    for (std::size_t b = 0; b < 15; ++b) i.buttons_present[b] = true;
    i.rumble = true;
    i.gamepad_kind = 2;
    return i;
  }

  std::uint32_t now = 1'000;
  GamepadPlatform window;
  PadLog pads;
  std::vector<Line> lines;
  InputHandler handler;
};

TEST(Gamepads, ArrivalDescribesThePad) {
  GamepadFixture f;
  GamepadInfo ds;
  ds.name = "DualSense";
  ds.guid = "05000000";
  ds.vendor_id = 0x054C;
  ds.product_id = 0x0CE6;
  ds.gamepad_kind = 7;
  ds.buttons_present.fill(true);
  ds.buttons_present[16] = ds.buttons_present[17] = ds.buttons_present[18] = ds.buttons_present[19] = false;
  ds.has_touchpad_press = true;
  ds.touchpad_count = 1;
  ds.rumble = ds.trigger_rumble = ds.accelerometer = ds.gyroscope = ds.light = true;
  ds.initial_battery_class = 3;
  f.add(5, ds);
  f.add(6);
  const auto arrivals = f.window.of<ev::GamepadArrivalEvent>();
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_EQ(arrivals[0].controller, 0);
  EXPECT_EQ(arrivals[0].gamepad_type, 2);
  EXPECT_EQ(arrivals[0].capabilities, 0xFF);
  EXPECT_EQ(arrivals[0].supported_buttons, 0x30F7FFu); // no flag 0x0800 exists
  EXPECT_EQ(arrivals[0].active_mask, 1);
  EXPECT_EQ(arrivals[1].controller, 1);
  EXPECT_EQ(arrivals[1].gamepad_type, 1);
  EXPECT_EQ(arrivals[1].capabilities, 0x43);
  EXPECT_EQ(arrivals[1].supported_buttons, 0xF7FFu);
  EXPECT_EQ(arrivals[1].active_mask, 3);
  const auto battery = f.window.of<ev::GamepadBatteryEvent>();
  ASSERT_EQ(battery.size(), 1u);
  EXPECT_EQ(battery[0].state, 2);
  EXPECT_EQ(battery[0].percentage, 50);
  EXPECT_EQ(f.pads.player_indices, (std::vector<std::int32_t>{0, 1}));
  EXPECT_TRUE(f.logged("Gamepad 1 (player 1) is: Xbox One Wireless Controller (VID/PID: "
                       "0x045e/0x02e0) (rumble: true, trigger rumble: false) "
                       "(0500a54b5e040000e0020000ff7f6d04)"));
}

TEST(Gamepads, ArrivalTypesAndBatteryClasses) {
  using kp_input::gamepad::arrival_type;
  using kp_input::gamepad::battery_for_class;
  struct Case {
    std::uint8_t kind;
    std::uint16_t vendor, product;
    std::uint8_t type;
  };
  for (const Case c : {Case{1, 0, 0, 1}, Case{2, 0, 0, 1}, Case{3, 0, 0, 2}, Case{4, 0, 0, 2},
                       Case{7, 0, 0, 2}, Case{5, 0, 0, 3}, Case{11, 0, 0, 3}, Case{12, 0, 0, 3},
                       Case{13, 0, 0, 3}, Case{0, 0x28DE, 0x1205, 4}, Case{0, 0x28DE, 0x1305, 4},
                       Case{0, 0x28DE, 0x1100, 0}, Case{6, 0x28DE, 0x1102, 4}, Case{0, 0x05AC, 4, 0}}) {
    EXPECT_EQ(arrival_type(c.kind, c.vendor, c.product), c.type) << int(c.kind) << " " << c.product;
  }
  EXPECT_EQ(battery_for_class(1).percentage, 5);
  EXPECT_EQ(battery_for_class(2).percentage, 20);
  EXPECT_EQ(battery_for_class(4).percentage, 90);
  EXPECT_EQ(battery_for_class(5).state, 3);
  EXPECT_EQ(battery_for_class(5).percentage, 255);
}

TEST(Gamepads, SeventeenthPadDuplicatesAndIgnoredGuids) {
  Config config;
  config.ignore_device_guids = {"0500A54B5E040000E0020000FF7F6D04"};
  GamepadFixture f{config};
  GamepadInfo other = GamepadFixture::xbox();
  other.guid = "03000000";
  for (int id = 1; id <= 17; ++id) {
    f.add(id, other);
  }
  EXPECT_EQ(f.window.of<ev::GamepadArrivalEvent>().size(), 16u);
  EXPECT_TRUE(f.logged("No open gamepad slots found!"));
  EXPECT_EQ(f.handler.active_gamepad_mask(), 0xFFFFu);

  GamepadFixture g{config};
  g.add(0, other);
  g.add(3, other);
  g.add(3, other);
  g.add(4); // its GUID is ignored, in any letter case
  EXPECT_EQ(g.window.of<ev::GamepadArrivalEvent>().size(), 1u);
  EXPECT_TRUE(g.logged("Received duplicate add event for controller id: 0"));
  EXPECT_TRUE(g.logged("Received duplicate add event for controller id: 3"));
  EXPECT_TRUE(g.logged("Skipping ignored device with GUID: 0500a54b5e040000e0020000ff7f6d04"));
}

TEST(Gamepads, AxesAreStoredUpPositiveAndScaled) {
  GamepadFixture f;
  f.add(1);
  f.axes(1, {{0, -1200}, {1, -32768}, {2, 5}, {3, 32767}, {4, 32767}, {5, 16384}});
  auto s = f.window.last_state();
  EXPECT_EQ(s.left_x, -1200);
  EXPECT_EQ(s.left_y, 32767);
  EXPECT_EQ(s.right_x, 5);
  EXPECT_EQ(s.right_y, -32767);
  EXPECT_EQ(s.left_trigger, 255);
  EXPECT_EQ(s.right_trigger, 127);
  const auto count = f.window.sent.size();
  f.axes(1, {{1, -32767}}); // the same stored value: nothing new
  EXPECT_EQ(f.window.sent.size(), count);
  f.axes(1, {{0, 10}, {9, 1}}); // an unknown axis ends the event unsent
  EXPECT_EQ(f.window.sent.size(), count);
  EXPECT_TRUE(f.logged("Unhandled controller axis: 9"));
  f.press(1, 21);
  EXPECT_TRUE(f.logged("No mapping for gamepad button: 21"));
  EXPECT_EQ(f.window.sent.size(), count);
}

TEST(Gamepads, SingleControllerModeMergesEveryPad) {
  Config config;
  config.multi_controller = false;
  GamepadFixture f{config};
  f.add(1);
  f.add(2);
  EXPECT_EQ(f.window.of<ev::GamepadArrivalEvent>()[1].controller, 0);
  f.axes(1, {{0, 20000}, {4, 32767}});
  f.axes(2, {{1, 30000}, {5, 3000}});
  f.press(1, 0);  // A on the first pad
  f.press(2, 11); // d-pad up on the second
  const auto s = f.window.last_state();
  EXPECT_EQ(s.controller, 0);
  EXPECT_EQ(s.active_mask, 1);
  EXPECT_EQ(s.button_flags, 0x1001u);
  EXPECT_EQ(s.left_x, 0); // the second pad's whole stick wins on y
  EXPECT_EQ(s.left_y, -30000);
  EXPECT_EQ(s.left_trigger, 255);
  EXPECT_EQ(s.right_trigger, 23);
  EXPECT_TRUE(f.pads.player_indices.empty());
}

TEST(Gamepads, CombinationsGoToTheWindowAndTheHostSeesNothingHeld) {
  struct Case {
    std::vector<std::uint32_t> buttons;
    Action action;
    const char* line;
  };
  const Case cases[] = {
      {{4, 9, 10, 6}, {Action::Tag::Quit, 0}, "Detected quit gamepad button combo"},
      {{4, 9, 10, 2}, {Action::Tag::ToggleStats, 0}, "Detected stats toggle gamepad combo"},
      {{4, 9, 10, 3}, {Action::Tag::Tool, 0}, "Detected tools gamepad combo"},
  };
  for (const Case& c : cases) {
    GamepadFixture f;
    f.add(1);
    for (auto b : c.buttons) f.press(1, b);
    ASSERT_EQ(f.window.actions.size(), 1u) << c.line;
    EXPECT_EQ(f.window.actions[0], c.action);
    EXPECT_TRUE(f.logged(c.line));
    const auto s = f.window.last_state();
    EXPECT_EQ(s.button_flags, 0u);
    EXPECT_EQ(f.handler.slot(0).buttons, 0x0320u | kp_input::gamepad::button_flags[c.buttons.back()]);
  }
  Config quiet;
  quiet.no_gamepad_quit = true;
  GamepadFixture f{quiet};
  f.add(1);
  for (auto b : {4u, 9u, 10u, 6u}) f.press(1, b);
  EXPECT_TRUE(f.window.actions.empty());
  EXPECT_EQ(f.window.last_state().button_flags, 0x0330u);
}

TEST(Gamepads, ToolsBarTakesTheButtons) {
  GamepadFixture f;
  f.add(1);
  const auto before = f.window.sent.size();
  f.handler.set_tools_own_gamepad(true);
  for (auto b : {0u, 1u, 11u, 12u, 13u, 14u, 2u}) {
    f.press(1, b);
    f.release(1, b);
  }
  const std::vector<Action> nav{{Action::Tag::ToolsNav, 4}, {Action::Tag::ToolsNav, 5},
                                {Action::Tag::ToolsNav, 2}, {Action::Tag::ToolsNav, 3},
                                {Action::Tag::ToolsNav, 0}, {Action::Tag::ToolsNav, 1}};
  EXPECT_EQ(f.window.actions, nav);
  f.window.actions.clear();
  for (auto b : {4u, 9u, 10u, 3u}) f.press(1, b);
  f.release(1, 6); // releasing an unheld button leaves exactly the combination
  EXPECT_EQ(f.window.actions, (std::vector<Action>{{Action::Tag::Tool, 0}, {Action::Tag::Tool, 0}}));
  EXPECT_EQ(f.window.sent.size(), before); // nothing reached the host
}

TEST(Gamepads, LongStartTogglesMouseEmulation) {
  GamepadFixture f;
  f.add(1);
  f.press(1, 6);
  EXPECT_EQ(f.window.last_state().button_flags, 0x10u);
  f.now += 751;
  f.release(1, 6);
  EXPECT_EQ(f.window.last_state().button_flags, 0u); // the host saw Start come up
  EXPECT_EQ(f.window.actions, (std::vector<Action>{{Action::Tag::MouseEmulation, 1}}));
  EXPECT_TRUE(f.logged("Mouse emulation active"));
  ASSERT_EQ(f.handler.timers().size(), 1u);
  const Timer t = f.handler.timers()[0];
  EXPECT_EQ(t.kind, 0u);
  EXPECT_EQ(t.period, 50u);
  EXPECT_EQ(t.deadline, f.now + 50);

  // The stick moves the mouse instead of the host's stick; buttons click and the d-pad scrolls.
  const auto states = f.window.of<ev::GamepadStateEvent>().size();
  f.axes(1, {{0, 32766}, {1, 16383}});
  EXPECT_EQ(f.window.of<ev::GamepadStateEvent>().size(), states);
  f.handler.fire_timer(f.window, *f.handler.take_due_timer(f.now + 50));
  auto moves = f.window.of<ev::MouseMoveEvent>();
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].dx, 62); // 4 cubed less the dead zone
  EXPECT_EQ(moves[0].dy, 6);  // half deflection down: 8 less 2
  f.axes(1, {{0, 3000}, {1, 0}});
  f.handler.fire_timer(f.window, *f.handler.take_due_timer(f.now + 100));
  EXPECT_EQ(f.window.of<ev::MouseMoveEvent>().size(), 1u); // inside the dead zone
  f.press(1, 0);
  f.release(1, 0);
  f.press(1, 1);
  f.press(1, 11);
  f.press(1, 14);
  const auto buttons = f.window.of<ev::MouseButtonEvent>();
  ASSERT_EQ(buttons.size(), 3u);
  EXPECT_EQ(buttons[0].button, 1);
  EXPECT_EQ(buttons[0].action, 0);
  EXPECT_EQ(buttons[1].action, 1);
  EXPECT_EQ(buttons[2].button, 3);
  EXPECT_EQ(f.window.of<ev::ScrollEvent>().at(0).amount, 120);
  EXPECT_EQ(f.window.of<ev::HScrollEvent>().at(0).amount, 120);
  EXPECT_EQ(f.window.of<ev::GamepadStateEvent>().size(), states);
  f.release(1, 1);
  f.release(1, 11);
  f.release(1, 14);

  // A short press does nothing; the next long one ends it.
  f.press(1, 6);
  f.now += 750;
  f.release(1, 6);
  EXPECT_EQ(f.window.actions.size(), 1u);
  f.press(1, 6);
  f.now += 900;
  f.release(1, 6);
  EXPECT_EQ(f.window.actions.back(), (Action{Action::Tag::MouseEmulation, 0}));
  EXPECT_TRUE(f.logged("Mouse emulation deactivated"));
  EXPECT_TRUE(f.handler.timers().empty());
}

TEST(Gamepads, RemovalEndsEmulationThenZeroesTheController) {
  GamepadFixture f{Config{}, 0};
  f.add(1);
  f.add(2);
  f.press(2, 6);
  f.now += 800;
  f.release(2, 6);
  f.axes(2, {{0, 9000}});
  f.window.sent.clear();
  f.window.actions.clear();
  f.handler.handle_controller_device_removed(f.window, 2);
  EXPECT_EQ(f.window.actions, (std::vector<Action>{{Action::Tag::MouseEmulation, 0}}));
  EXPECT_TRUE(f.handler.timers().empty());
  ASSERT_EQ(f.window.sent.size(), 1u);
  const auto s = f.window.last_state();
  EXPECT_EQ(s.controller, 1);
  EXPECT_EQ(s.active_mask, 1);
  EXPECT_EQ(s.left_x, 0);
  EXPECT_TRUE(f.logged("Gamepad 1 is gone"));
  f.handler.handle_controller_device_removed(f.window, 2); // already gone: ignored
  EXPECT_EQ(f.window.sent.size(), 1u);
  f.add(3); // takes the freed slot and its number
  EXPECT_EQ(f.window.of<ev::GamepadArrivalEvent>().back().controller, 1);
}

TEST(Gamepads, GuideAndBackStandForMiscOnPadsWithoutATouchpadPress) {
  GamepadFixture f;
  GamepadInfo ds4 = GamepadFixture::xbox();
  ds4.gamepad_kind = 4; // the PlayStation family
  f.add(1, ds4);
  f.press(1, 5);
  f.press(1, 4);
  EXPECT_EQ(f.window.last_state().button_flags, 0x200000u);
  f.release(1, 5);
  EXPECT_EQ(f.window.last_state().button_flags, 0x20u);
  f.release(1, 4);
  EXPECT_EQ(f.window.last_state().button_flags, 0u);

  GamepadFixture g;
  g.add(1); // an Xbox pad sends Guide+Back as they are
  g.press(1, 5);
  g.press(1, 4);
  EXPECT_EQ(g.window.last_state().button_flags, 0x420u);
}

TEST(Gamepads, SwappedFaceButtons) {
  Config config;
  config.swap_face_buttons = true;
  GamepadFixture f{config};
  f.add(1);
  for (const auto& [index, flag] : {std::pair{0u, 0x2000u}, std::pair{1u, 0x1000u},
                                    std::pair{2u, 0x8000u}, std::pair{3u, 0x4000u}}) {
    f.press(1, index);
    EXPECT_EQ(f.window.last_state().button_flags, flag);
    f.release(1, index);
  }
}

TEST(Gamepads, MotionRequestsSetIntervalsAndSensors) {
  Config config;
  config.sensor_report_rate_limit_hz = 100;
  GamepadFixture f{config};
  f.add(1);
  f.handler.set_motion_event_state(0, 2, 250);
  EXPECT_TRUE(f.logged("Sensor report rate limited to 100 Hz by environment variable"));
  EXPECT_EQ(f.handler.slot(0).gyro_interval, 10u);
  f.handler.set_motion_event_state(0, 1, 3);
  EXPECT_EQ(f.handler.slot(0).accel_interval, 333u);
  f.handler.set_motion_event_state(0, 1, 0);
  EXPECT_EQ(f.handler.slot(0).accel_interval, 0u);
  f.handler.set_motion_event_state(0, 3, 50); // unknown type
  f.handler.set_motion_event_state(16, 2, 50);
  f.handler.set_motion_event_state(5, 2, 50); // no pad there
  EXPECT_EQ(f.pads.sensors, (std::vector<std::pair<bool, bool>>{{true, true}, {false, true},
                                                                {false, false}}));
}

} // namespace
