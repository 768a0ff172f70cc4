// The platform back end: keyboards and mice post CoreGraphics events
// (coregraphics_kbm.cpp), gamepads are made by the gamepad broker (gamepad_broker_client.cpp);
// touch screens, trackpads and pen tablets do not exist on this platform.

#include "ovk/detail/backend.h"
#include "ovk/macos/coregraphics_kbm.h"
#include "ovk/macos/gamepad_broker_client.h"

namespace ovk::detail {
namespace macos {
namespace {

class PendingBackend final : public Backend {
public:
  PendingBackend() {
    capabilities_.backend_name = "macos-virtual-hid-coregraphics";
    capabilities_.creates_hid_devices = true;
    capabilities_.supports_gamepad = true;
    capabilities_.supports_keyboard = true;
    capabilities_.supports_mouse = true;
    capabilities_.supports_touchscreen = false;
    capabilities_.supports_trackpad = false;
    capabilities_.supports_pen_tablet = false;
    capabilities_.supports_gamepad_output = true;
    capabilities_.supports_device_nodes = false;
    capabilities_.requires_installed_driver = false;
  }

  const BackendCapabilities& capabilities() const override { return capabilities_; }

  BackendGamepadCreationResult create_gamepad(std::uint64_t device_id,
                                              const CreateGamepadOptions& options) override {
    return create_macos_brokered_gamepad(device_id, options);
  }
  BackendKeyboardCreationResult create_keyboard(std::uint64_t,
                                                const CreateKeyboardOptions& options) override {
    return macos::create_keyboard(input_state_, options);
  }
  BackendMouseCreationResult create_mouse(std::uint64_t,
                                          const CreateMouseOptions& options) override {
    return macos::create_mouse(input_state_, options);
  }
  BackendTouchscreenCreationResult create_touchscreen(std::uint64_t,
                                                      const CreateTouchscreenOptions&) override {
    return {OperationStatus::failure(ErrorCode::unsupported,
                                     "macOS touchscreen backend is not implemented"),
            nullptr};
  }
  BackendTrackpadCreationResult create_trackpad(std::uint64_t,
                                                const CreateTrackpadOptions&) override {
    return {OperationStatus::failure(ErrorCode::unsupported,
                                     "macOS trackpad backend is not implemented"),
            nullptr};
  }
  BackendPenTabletCreationResult create_pen_tablet(std::uint64_t,
                                                   const CreatePenTabletOptions&) override {
    return {OperationStatus::failure(ErrorCode::unsupported,
                                     "macOS pen tablet backend is not implemented"),
            nullptr};
  }

private:
  BackendCapabilities capabilities_;
  MacosInputStateHolder input_state_;
};

} // namespace
} // namespace macos

std::unique_ptr<Backend> create_platform_backend() {
  return std::make_unique<macos::PendingBackend>();
}

} // namespace ovk::detail
