#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "ovk/tests/log_capture.h"
#include "ovk/detail/device_records.h"
#include "ovk/detail/fake_backend.h"
#include "ovk/reports.h"
#include "ovk/runtime.h"

namespace ovk {
namespace {

class OvkDevices : public ::testing::Test {
protected:
  void SetUp() override {
    RuntimeOptions options;
    options.backend_kind = BackendKind::fake;
    options.log_callback = log.callback();
    runtime = Runtime::create(std::move(options));
  }
  test::LogCapture log;
  std::unique_ptr<Runtime> runtime;
};

TEST_F(OvkDevices, KeyboardRefusesZeroKeyCode) {
  auto keyboard = std::move(runtime->create_keyboard().keyboard);
  const OperationStatus zero = keyboard->press(0);
  EXPECT_EQ(zero.code(), ErrorCode::invalid_argument);
  EXPECT_EQ(zero.message(), "keyboard key code must not be zero");
  EXPECT_EQ(keyboard->submit_count(), 0u);
  EXPECT_TRUE(keyboard->press(0x41).ok());
  EXPECT_EQ(keyboard->submit_count(), 1u);
  EXPECT_EQ(keyboard->last_submitted_event(), (KeyboardEvent{0x41, true, false}));
  EXPECT_TRUE(keyboard->submit(KeyboardEvent{0x42, false, true}).ok());
  EXPECT_EQ(keyboard->last_submitted_event(), (KeyboardEvent{0x42, false, true}));
  EXPECT_TRUE(keyboard->type_text({""}).ok());
  EXPECT_EQ(keyboard->submit_count(), 3u);
  EXPECT_EQ(keyboard->last_submitted_event().key_code, 0x42);
  EXPECT_TRUE(keyboard->device_nodes().empty());
}

TEST_F(OvkDevices, ClosedDevicesRefuseInputWithTheirKindsMessage) {
  auto gamepad = std::move(runtime->create_gamepad(profiles::generic_gamepad()).gamepad);
  auto keyboard = std::move(runtime->create_keyboard().keyboard);
  auto mouse = std::move(runtime->create_mouse().mouse);
  auto touch = std::move(runtime->create_touchscreen().touchscreen);
  auto trackpad = std::move(runtime->create_trackpad().trackpad);
  auto pen = std::move(runtime->create_pen_tablet().pen_tablet);
  std::vector<VirtualDevice*> all = {gamepad.get(), keyboard.get(), mouse.get(),
                                     touch.get(),   trackpad.get(), pen.get()};
  for (VirtualDevice* d : all) {
    EXPECT_TRUE(d->is_open());
    EXPECT_TRUE(d->close().ok());
    EXPECT_FALSE(d->is_open());
    EXPECT_TRUE(d->close().ok());
  }
  struct Case {
    OperationStatus status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {gamepad->submit({}), "gamepad is closed"},
      {gamepad->dispatch_output({}), "gamepad is closed"},
      {keyboard->press(0x41), "keyboard is closed"},
      {keyboard->type_text({"x"}), "keyboard is closed"},
      {mouse->button(MouseButton::left, true), "mouse is closed"},
      {touch->place_contact({}), "touchscreen is closed"},
      {touch->leave_contact(1), "touchscreen is closed"},
      {trackpad->button(true), "trackpad is closed"},
      {trackpad->release_contact(0), "trackpad is closed"},
      {pen->place_tool({}), "pen tablet is closed"},
      {pen->button(PenButton::primary, true), "pen tablet is closed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.code(), ErrorCode::closed) << c.message;
    EXPECT_EQ(c.status.message(), c.message);
  }
  // Validation still comes first.
  EXPECT_EQ(keyboard->press(0).code(), ErrorCode::invalid_argument);
  EXPECT_EQ(touch->release_contact(-1).message(), "touch contact id must not be negative");
  for (VirtualDevice* d : all) {
    EXPECT_EQ(d->device_nodes(), DeviceNodeList{});
  }
  EXPECT_EQ(gamepad->submit_count() + keyboard->submit_count() + mouse->submit_count() +
                touch->submit_count() + trackpad->submit_count() + pen->submit_count(),
            0u);
  EXPECT_TRUE(log.contains(LogLevel::error, "mouse input failed: mouse is closed"));
}

TEST_F(OvkDevices, TouchReleasesKeepThePlacedContact) {
  auto touch = std::move(runtime->create_touchscreen().touchscreen);
  TouchContact contact;
  contact.id = 3;
  contact.x = 0.25f;
  contact.y = 0.75f;
  contact.pressure = 0.5f;
  contact.viewport = {0, 0, 800, 600};
  EXPECT_TRUE(touch->place_contact(contact).ok());
  EXPECT_TRUE(touch->release_contact(5).ok());
  TouchContact expected = contact;
  expected.id = 5;
  EXPECT_EQ(touch->last_submitted_contact(), expected);
  EXPECT_TRUE(touch->cancel_contact(6).ok());
  EXPECT_TRUE(touch->leave_contact(7).ok());
  expected.id = 7;
  EXPECT_EQ(touch->last_submitted_contact(), expected);
  EXPECT_EQ(touch->submit_count(), 4u);

  contact.id = -1;
  const OperationStatus negative = touch->place_contact(contact);
  EXPECT_EQ(negative.code(), ErrorCode::invalid_argument);
  EXPECT_EQ(negative.message(), "touch contact id must not be negative");
  EXPECT_EQ(touch->cancel_contact(-2).code(), ErrorCode::invalid_argument);
  EXPECT_EQ(touch->submit_count(), 4u);

  auto trackpad = std::move(runtime->create_trackpad().trackpad);
  EXPECT_TRUE(trackpad->place_contact(expected).ok());
  EXPECT_TRUE(trackpad->release_contact(9).ok());
  EXPECT_EQ(trackpad->last_submitted_contact().id, 9);
  EXPECT_EQ(trackpad->last_submitted_contact().x, 0.25f);
}

TEST_F(OvkDevices, ButtonsOnlyCount) {
  auto trackpad = std::move(runtime->create_trackpad().trackpad);
  auto pen = std::move(runtime->create_pen_tablet().pen_tablet);
  EXPECT_TRUE(trackpad->button(true).ok());
  EXPECT_EQ(trackpad->submit_count(), 1u);
  EXPECT_EQ(trackpad->last_submitted_contact(), TouchContact{});
  EXPECT_TRUE(trackpad->last_submitted_contact().touching);
  EXPECT_TRUE(pen->button(PenButton::secondary, true).ok());
  EXPECT_EQ(pen->submit_count(), 1u);
  EXPECT_EQ(pen->last_submitted_tool(), PenToolState{});
  EXPECT_EQ(pen->last_submitted_tool().pressure, -1.0f);

  PenToolState tool;
  tool.tool = PenTool::eraser;
  tool.x = 0.5f;
  tool.pressure = 0.3f;
  tool.transition = PointerTransition::release;
  EXPECT_TRUE(pen->place_tool(tool).ok());
  EXPECT_EQ(pen->last_submitted_tool(), tool);
}

TEST_F(OvkDevices, MouseEventsAndTrace) {
  auto mouse = std::move(runtime->create_mouse().mouse);
  log.clear();
  EXPECT_TRUE(mouse->move_absolute(10.5f, -2.5f, 100, 100).ok());
  MouseEvent e = mouse->last_submitted_event();
  EXPECT_EQ(e.kind, MouseEventKind::absolute_motion);
  EXPECT_EQ(e.x, 11);
  EXPECT_EQ(e.y, -3);
  EXPECT_EQ(e.precise_x, 10.5f);
  EXPECT_EQ(e.precise_y, -2.5f);
  EXPECT_TRUE(e.has_precise_position);

  const OperationStatus bad = mouse->move_absolute(1, 1, 0, 100);
  EXPECT_EQ(bad.code(), ErrorCode::invalid_argument);
  EXPECT_EQ(bad.message(), "absolute mouse movement requires positive dimensions");
  EXPECT_EQ(mouse->last_submitted_event(), e);

  EXPECT_TRUE(mouse->move_relative(-4, 7).ok());
  EXPECT_TRUE(mouse->move_absolute(5, 6, 640, 480).ok());
  EXPECT_TRUE(mouse->button(MouseButton::forward, true).ok());
  EXPECT_TRUE(mouse->button(MouseButton::right, false).ok());
  EXPECT_TRUE(mouse->vertical_scroll(-120).ok());
  EXPECT_TRUE(mouse->horizontal_scroll(60).ok());
  EXPECT_EQ(mouse->submit_count(), 7u);
  EXPECT_EQ(mouse->last_submitted_event().scroll_distance, 60);

  using L = LogLevel;
  const std::vector<std::pair<LogLevel, std::string>> expected = {
      {L::debug, "mouse 1 absolute motion x=10.5 y=-2.5 source=100x100 viewport=platform-default"},
      {L::warning, "rejected mouse event: absolute mouse movement requires positive dimensions"},
      {L::debug, "mouse 1 relative motion x=-4 y=7"},
      {L::debug, "mouse 1 absolute motion x=5 y=6 source=640x480 viewport=platform-default"},
      {L::debug, "mouse 1 button 4 pressed"},
      {L::debug, "mouse 1 button 2 released"},
      {L::debug, "mouse 1 vertical scroll distance=-120"},
      {L::debug, "mouse 1 horizontal scroll distance=60"},
  };
  EXPECT_EQ(log.lines(), expected);

  auto framed =
      std::move(runtime
                    ->create_mouse(CreateMouseOptions{
                        profiles::mouse(), "m", {-1920, 0, 3840, 1080}, {0, 0, 1920, 1080}})
                    .mouse);
  log.clear();
  EXPECT_TRUE(framed->move_absolute(0.333333343f, 1234567.0f, 1920, 1080).ok());
  EXPECT_EQ(log.lines().at(0).second,
            "mouse 2 absolute motion x=0.333333 y=1.23457e+06 source=1920x1080 "
            "viewport=0,0 1920x1080 desktop=-1920,0 3840x1080");
}

TEST_F(OvkDevices, ThrowingLogSinkDoesNotDisturbTheMouse) {
  RuntimeOptions options;
  options.backend_kind = BackendKind::fake;
  int calls = 0;
  options.log_callback = [&](LogLevel, const std::string&) {
    ++calls;
    throw std::runtime_error("sink down");
  };
  auto quiet = Runtime::create(std::move(options));
  EXPECT_EQ(calls, 1); // the start line disabled the logger
  auto mouse = std::move(quiet->create_mouse().mouse);
  EXPECT_TRUE(mouse->move_relative(1, 2).ok());
  EXPECT_EQ(mouse->move_absolute(1, 1, 0, 0).code(), ErrorCode::invalid_argument);
  EXPECT_EQ(calls, 1);
}

TEST_F(OvkDevices, GamepadSubmitNormalizesAndPacks) {
  GamepadMetadata meta;
  meta.global_index = 3;
  meta.identity = "pad-3";
  auto gamepad =
      std::move(runtime->create_gamepad(CreateGamepadOptions{profiles::xbox_one(), meta}).gamepad);
  EXPECT_EQ(gamepad->metadata(), meta);
  GamepadState state;
  state.left_trigger = 3.0f;
  state.buttons.set(GamepadButton::a, true);
  EXPECT_TRUE(gamepad->submit(state).ok());
  EXPECT_EQ(gamepad->last_submitted_state().left_trigger, 1.0f);
  EXPECT_TRUE(gamepad->last_submitted_state().buttons.test(GamepadButton::a));
  EXPECT_EQ(gamepad->last_input_report(), reports::pack_input_report(profiles::xbox_one(), state));
  EXPECT_EQ(gamepad->submit_count(), 1u);

  // A profile too small to pack is refused and changes nothing.
  DeviceProfile tiny = profiles::generic_gamepad();
  tiny.input_report_size = 8;
  auto small = std::move(runtime->create_gamepad(tiny).gamepad);
  const OperationStatus packed = small->submit(state);
  EXPECT_EQ(packed.code(), ErrorCode::platform_failure);
  EXPECT_EQ(packed.message(), "failed to pack gamepad input report");
  EXPECT_EQ(small->submit_count(), 0u);
  EXPECT_TRUE(small->last_input_report().empty());
}

TEST_F(OvkDevices, DispatchOutputRunsOnTheCallersThread) {
  auto gamepad = std::move(runtime->create_gamepad(profiles::dualsense_usb()).gamepad);
  EXPECT_TRUE(gamepad->dispatch_output({}).ok());

  std::vector<GamepadOutput> seen;
  gamepad->set_output_callback([&](GamepadOutput o) {
    // The record is not locked while the callback runs.
    EXPECT_TRUE(gamepad->is_open());
    seen.push_back(std::move(o));
  });
  GamepadOutput light;
  light.kind = GamepadOutputKind::light;
  light.red = 9;
  EXPECT_TRUE(gamepad->dispatch_output(light).ok());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], light);

  gamepad->set_output_callback([](GamepadOutput) { throw std::runtime_error("caller's"); });
  EXPECT_THROW((void)gamepad->dispatch_output({}), std::runtime_error);
}

// A back end calls its copy of the output callback on a thread of its own, where nothing
// could catch an exception; the copy it gets must contain what the callback throws.
TEST_F(OvkDevices, OutputCallbackThrowingOnBackendThreadIsContained) {
  auto gamepad = std::move(runtime->create_gamepad(profiles::xbox_series()).gamepad);
  auto record = detail::DeviceAccess::record(*gamepad);
  auto& fake = dynamic_cast<detail::fake::FakeGamepad&>(*record->backend);
  EXPECT_FALSE(fake.output_callback());

  int delivered = 0;
  gamepad->set_output_callback([&](GamepadOutput o) {
    if (o.kind == GamepadOutputKind::raw) {
      throw std::runtime_error("boom");
    }
    if (o.kind == GamepadOutputKind::light) {
      throw 42;
    }
    ++delivered;
  });
  const GamepadOutputCallback backend_copy = fake.output_callback();
  ASSERT_TRUE(backend_copy);
  std::thread dispatcher([&] {
    GamepadOutput raw;
    raw.kind = GamepadOutputKind::raw;
    backend_copy(raw);
    GamepadOutput light;
    light.kind = GamepadOutputKind::light;
    backend_copy(light);
    backend_copy(GamepadOutput{}); // later outputs still arrive
  });
  dispatcher.join();
  EXPECT_EQ(delivered, 1);
  EXPECT_TRUE(log.contains(LogLevel::error, "gamepad 1 output callback failed: boom"));
  EXPECT_TRUE(log.contains(LogLevel::error, "gamepad 1 output callback failed: unknown exception"));

  // Works on a closed gamepad too; an empty callback turns delivery off.
  EXPECT_TRUE(gamepad->close().ok());
  gamepad->set_output_callback({});
  EXPECT_FALSE(fake.output_callback());
}

TEST_F(OvkDevices, HandleLifetime) {
  auto first = std::move(runtime->create_keyboard().keyboard);
  EXPECT_EQ(runtime->active_device_count(), 1u);
  Keyboard moved(std::move(*first));
  first.reset(); // the moved-from shell closes nothing
  EXPECT_TRUE(moved.is_open());
  EXPECT_EQ(runtime->active_device_count(), 1u);
  EXPECT_EQ(moved.device_id(), 1u);
  {
    auto second = std::move(runtime->create_keyboard().keyboard);
    EXPECT_EQ(runtime->active_device_count(), 2u);
  }
  EXPECT_EQ(runtime->active_device_count(), 1u);

  // Assigning over a handle drops its record; the runtime no longer counts it.
  auto third = std::move(runtime->create_keyboard().keyboard);
  EXPECT_EQ(runtime->active_device_count(), 2u);
  *third = std::move(moved);
  EXPECT_EQ(runtime->active_device_count(), 1u);
  EXPECT_EQ(third->device_id(), 1u);
}

} // namespace
} // namespace ovk
