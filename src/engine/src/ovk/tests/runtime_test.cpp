#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <set>
#include <thread>

#include "ovk/tests/log_capture.h"
#include "ovk/runtime.h"

namespace ovk {
namespace {

std::unique_ptr<Runtime> fake_runtime(test::LogCapture* log = nullptr) {
  RuntimeOptions options;
  options.backend_kind = BackendKind::fake;
  if (log) {
    options.log_callback = log->callback();
  }
  return Runtime::create(std::move(options));
}

TEST(OvkRuntime, FakeBackendCapabilitiesAndStartLine) {
  test::LogCapture log;
  auto runtime = fake_runtime(&log);
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->backend_kind(), BackendKind::fake);
  const BackendCapabilities& caps = runtime->capabilities();
  EXPECT_EQ(caps.backend_name, "fake");
  EXPECT_FALSE(caps.creates_hid_devices);
  EXPECT_TRUE(caps.supports_gamepad && caps.supports_keyboard && caps.supports_mouse &&
              caps.supports_touchscreen && caps.supports_trackpad && caps.supports_pen_tablet);
  EXPECT_TRUE(caps.supports_gamepad_output);
  EXPECT_FALSE(caps.supports_device_nodes);
  EXPECT_FALSE(caps.requires_installed_driver);
  EXPECT_EQ(log.lines(), (std::vector<std::pair<LogLevel, std::string>>{
                             {LogLevel::info, "initialized fake backend"}}));
}

TEST(OvkRuntime, PlatformBackendRefusesTouchKinds) {
  test::LogCapture log;
  RuntimeOptions options;
  options.backend_kind = static_cast<BackendKind>(7); // any value but fake is the platform
  options.log_callback = log.callback();
  auto runtime = Runtime::create(std::move(options));
  const BackendCapabilities& caps = runtime->capabilities();
  EXPECT_EQ(caps.backend_name, "macos-virtual-hid-coregraphics");
  EXPECT_TRUE(caps.creates_hid_devices);
  EXPECT_FALSE(caps.supports_touchscreen || caps.supports_trackpad || caps.supports_pen_tablet);
  EXPECT_TRUE(log.contains(LogLevel::info, "initialized macos-virtual-hid-coregraphics backend"));

  const auto touch = runtime->create_touchscreen();
  EXPECT_EQ(touch.status.code(), ErrorCode::unsupported);
  EXPECT_EQ(touch.status.message(), "macOS touchscreen backend is not implemented");
  EXPECT_FALSE(touch.touchscreen);
  EXPECT_EQ(runtime->create_trackpad().status.message(),
            "macOS trackpad backend is not implemented");
  EXPECT_EQ(runtime->create_pen_tablet().status.message(),
            "macOS pen tablet backend is not implemented");
  EXPECT_EQ(runtime->active_device_count(), 0u);
}

TEST(OvkRuntime, IdsFollowCreationOrderAcrossKinds) {
  auto runtime = fake_runtime();
  auto gamepad = runtime->create_gamepad(profiles::xbox_series());
  auto keyboard = runtime->create_keyboard();
  // Validation failures consume no id.
  EXPECT_FALSE(runtime->create_keyboard(CreateKeyboardOptions{profiles::mouse(), ""}).status.ok());
  EXPECT_FALSE(runtime->create_gamepad(profiles::keyboard()).status.ok());
  auto mouse = runtime->create_mouse();
  auto touch = runtime->create_touchscreen();
  auto trackpad = runtime->create_trackpad();
  auto pen = runtime->create_pen_tablet();
  ASSERT_TRUE(gamepad.gamepad && keyboard.keyboard && mouse.mouse && touch.touchscreen &&
              trackpad.trackpad && pen.pen_tablet);
  EXPECT_EQ(gamepad.gamepad->device_id(), 1u);
  EXPECT_EQ(keyboard.keyboard->device_id(), 2u);
  EXPECT_EQ(mouse.mouse->device_id(), 3u);
  EXPECT_EQ(touch.touchscreen->device_id(), 4u);
  EXPECT_EQ(trackpad.trackpad->device_id(), 5u);
  EXPECT_EQ(pen.pen_tablet->device_id(), 6u);
  EXPECT_EQ(runtime->active_device_count(), 6u);
  EXPECT_EQ(touch.touchscreen->profile(), profiles::touchscreen());
}

TEST(OvkRuntime, ProfileValidation) {
  auto runtime = fake_runtime();
  struct Case {
    OperationStatus status;
    ErrorCode code;
    const char* message;
  };
  DeviceProfile unnamed_pad = profiles::generic_gamepad();
  unnamed_pad.name.clear();
  DeviceProfile no_descriptor = profiles::generic_gamepad();
  no_descriptor.report_descriptor.clear();
  DeviceProfile no_input = profiles::generic_gamepad();
  no_input.input_report_size = 0;
  DeviceProfile unnamed_mouse = profiles::mouse();
  unnamed_mouse.name.clear();
  DeviceProfile unnamed_keyboard = profiles::keyboard();
  unnamed_keyboard.name.clear();

  const std::vector<Case> cases = {
      {runtime->create_gamepad(profiles::mouse()).status, ErrorCode::unsupported,
       "device profile is not a gamepad"},
      {runtime->create_keyboard(CreateKeyboardOptions{profiles::mouse(), ""}).status,
       ErrorCode::unsupported, "device profile is not a keyboard"},
      // The kind is checked before the name.
      {runtime->create_keyboard(CreateKeyboardOptions{unnamed_mouse, ""}).status,
       ErrorCode::unsupported, "device profile is not a keyboard"},
      {runtime->create_mouse(CreateMouseOptions{profiles::keyboard(), "", {}, {}}).status,
       ErrorCode::unsupported, "device profile is not a mouse"},
      {runtime->create_touchscreen(CreateTouchscreenOptions{profiles::trackpad(), ""}).status,
       ErrorCode::unsupported, "device profile is not a touchscreen"},
      {runtime->create_trackpad(CreateTrackpadOptions{profiles::touchscreen(), ""}).status,
       ErrorCode::unsupported, "device profile is not a trackpad"},
      {runtime->create_pen_tablet(CreatePenTabletOptions{profiles::xbox_one(), ""}).status,
       ErrorCode::unsupported, "device profile is not a pen tablet"},
      {runtime->create_gamepad(unnamed_pad).status, ErrorCode::invalid_argument,
       "device profile name must not be empty"},
      {runtime->create_keyboard(CreateKeyboardOptions{unnamed_keyboard, ""}).status,
       ErrorCode::invalid_argument, "device profile name must not be empty"},
      {runtime->create_gamepad(no_descriptor).status, ErrorCode::invalid_argument,
       "device profile report descriptor must not be empty"},
      {runtime->create_gamepad(no_input).status, ErrorCode::invalid_argument,
       "device profile input report size must not be zero"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.status.code(), c.code) << c.message;
    EXPECT_EQ(c.status.message(), c.message);
  }
  EXPECT_EQ(runtime->active_device_count(), 0u);
  EXPECT_EQ(runtime->create_keyboard().keyboard->device_id(), 1u);
}

TEST(OvkRuntime, MouseViewports) {
  test::LogCapture log;
  auto runtime = fake_runtime(&log);
  const PointerViewport desktop{0, 0, 1920, 1080};
  struct Case {
    PointerViewport desktop, target;
    const char* error; // null: accepted
  };
  constexpr auto dims = "mouse viewport dimensions must both be positive or both be zero";
  constexpr auto together = "mouse desktop and target viewport must be configured together";
  constexpr auto inside = "mouse target viewport must be contained by the virtual desktop";
  constexpr int32_t big = std::numeric_limits<int32_t>::max();
  const std::vector<Case> cases = {
      {desktop, {100, 100, 1820, 980}, nullptr},
      {{}, {}, nullptr},
      {desktop, desktop, nullptr},
      {desktop, {100, 100, 1821, 980}, inside},
      {desktop, {-1, 0, 100, 100}, inside},
      {{0, 0, 1920, 0}, {100, 100, 10, 10}, dims},
      {desktop, {0, 0, -5, -5}, dims},
      {desktop, {}, together},
      {{}, {0, 0, 10, 10}, together},
      // Sums that would overflow 32 bits are still compared correctly.
      {{big - 10, 0, 10, 10}, {big - 10, 0, 10, 10}, nullptr},
      {{big - 10, 0, 10, 10}, {big - 5, 0, big, 10}, inside},
  };
  for (const Case& c : cases) {
    log.clear();
    const auto result =
        runtime->create_mouse(CreateMouseOptions{profiles::mouse(), "m", c.desktop, c.target});
    if (!c.error) {
      EXPECT_TRUE(result.status.ok()) << result.status.message();
      ASSERT_TRUE(result.mouse);
      EXPECT_TRUE(log.contains(LogLevel::info,
                               "created mouse " + std::to_string(result.mouse->device_id())));
      continue;
    }
    EXPECT_EQ(result.status.code(), ErrorCode::invalid_argument);
    EXPECT_EQ(result.status.message(), c.error);
    EXPECT_FALSE(result.mouse);
    EXPECT_TRUE(
        log.contains(LogLevel::warning, std::string("rejected mouse creation: ") + c.error));
  }
}

TEST(OvkRuntime, ActiveDeviceCountSkipsClosedAndGone) {
  auto runtime = fake_runtime();
  auto a = runtime->create_keyboard();
  auto b = runtime->create_mouse();
  auto c = runtime->create_gamepad(profiles::dualsense_usb());
  EXPECT_EQ(runtime->active_device_count(), 3u);
  EXPECT_TRUE(a.keyboard->close().ok());
  b.mouse.reset();
  EXPECT_EQ(runtime->active_device_count(), 1u);
  runtime->close_all();
  EXPECT_EQ(runtime->active_device_count(), 0u);
  EXPECT_FALSE(c.gamepad->is_open());
  EXPECT_TRUE(c.gamepad->close().ok());
  EXPECT_TRUE(a.keyboard->close().ok());
}

TEST(OvkRuntime, HandlesOutliveTheirRuntime) {
  test::LogCapture log;
  auto runtime = fake_runtime(&log);
  auto keyboard = std::move(runtime->create_keyboard().keyboard);
  auto mouse = std::move(runtime->create_mouse().mouse);
  EXPECT_TRUE(keyboard->press(0x41).ok());
  runtime.reset();
  EXPECT_FALSE(keyboard->is_open());
  const OperationStatus pressed = keyboard->press(0x41);
  EXPECT_EQ(pressed.code(), ErrorCode::closed);
  EXPECT_EQ(pressed.message(), "keyboard is closed");
  EXPECT_EQ(keyboard->submit_count(), 1u);
  // The mouse still logs through the runtime's logger.
  EXPECT_EQ(mouse->move_relative(1, 1).message(), "mouse is closed");
  EXPECT_TRUE(log.contains(LogLevel::error, "mouse input failed: mouse is closed"));
}

TEST(OvkRuntime, NoLogCallbackStillWorks) {
  auto runtime = fake_runtime();
  auto mouse = runtime->create_mouse();
  ASSERT_TRUE(mouse.status.ok());
  EXPECT_TRUE(mouse.mouse->move_absolute(10, 10, 100, 100).ok());
  EXPECT_FALSE(mouse.mouse->move_absolute(10, 10, 0, 100).ok());
}

TEST(OvkRuntime, MoveKeepsDevicesOpen) {
  auto first = fake_runtime();
  auto keyboard = std::move(first->create_keyboard().keyboard);

  Runtime moved(std::move(*first));
  EXPECT_EQ(moved.backend_kind(), BackendKind::fake);
  EXPECT_EQ(moved.create_mouse().mouse->device_id(), 2u);
  EXPECT_EQ(first->active_device_count(), 0u);
  const auto refused = first->create_keyboard();
  EXPECT_EQ(refused.status.code(), ErrorCode::closed);
  EXPECT_FALSE(refused.keyboard);

  // Assigning over a runtime drops its state without closing its devices.
  moved = std::move(*fake_runtime());
  EXPECT_TRUE(keyboard->is_open());
  EXPECT_TRUE(keyboard->press(0x20).ok());
  EXPECT_EQ(moved.create_keyboard().keyboard->device_id(), 1u);
}

TEST(OvkRuntime, ConcurrentCreationsGetDistinctIds) {
  auto runtime = fake_runtime();
  constexpr int per_thread = 50;
  std::vector<std::vector<std::unique_ptr<Keyboard>>> made(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        made[t].push_back(std::move(runtime->create_keyboard().keyboard));
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  std::set<std::uint64_t> ids;
  for (auto& list : made) {
    for (auto& k : list) {
      ids.insert(k->device_id());
    }
  }
  EXPECT_EQ(ids.size(), 4u * per_thread);
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(*ids.rbegin(), 4u * per_thread);
  EXPECT_EQ(runtime->active_device_count(), 4u * per_thread);
}

} // namespace
} // namespace ovk
