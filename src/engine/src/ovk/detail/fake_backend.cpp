#include "ovk/detail/fake_backend.h"

namespace ovk::detail {

namespace fake {

FakeBackend::FakeBackend() {
  capabilities_.backend_name = "fake";
  capabilities_.creates_hid_devices = false;
  capabilities_.supports_gamepad = true;
  capabilities_.supports_keyboard = true;
  capabilities_.supports_mouse = true;
  capabilities_.supports_touchscreen = true;
  capabilities_.supports_trackpad = true;
  capabilities_.supports_pen_tablet = true;
  capabilities_.supports_gamepad_output = true;
  capabilities_.supports_device_nodes = false;
  capabilities_.requires_installed_driver = false;
}

BackendGamepadCreationResult FakeBackend::create_gamepad(std::uint64_t,
                                                         const CreateGamepadOptions&) {
  return {OperationStatus::success(), std::make_unique<FakeGamepad>(), std::nullopt};
}

BackendKeyboardCreationResult FakeBackend::create_keyboard(std::uint64_t,
                                                           const CreateKeyboardOptions&) {
  return {OperationStatus::success(), std::make_unique<FakeKeyboard>()};
}

BackendMouseCreationResult FakeBackend::create_mouse(std::uint64_t, const CreateMouseOptions&) {
  return {OperationStatus::success(), std::make_unique<FakeMouse>()};
}

BackendTouchscreenCreationResult FakeBackend::create_touchscreen(std::uint64_t,
                                                                 const CreateTouchscreenOptions&) {
  return {OperationStatus::success(), std::make_unique<FakeTouchscreen>()};
}

BackendTrackpadCreationResult FakeBackend::create_trackpad(std::uint64_t,
                                                           const CreateTrackpadOptions&) {
  return {OperationStatus::success(), std::make_unique<FakeTrackpad>()};
}

BackendPenTabletCreationResult FakeBackend::create_pen_tablet(std::uint64_t,
                                                              const CreatePenTabletOptions&) {
  return {OperationStatus::success(), std::make_unique<FakePenTablet>()};
}

} // namespace fake
} // namespace ovk::detail
