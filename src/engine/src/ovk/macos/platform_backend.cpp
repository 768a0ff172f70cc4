// Stand-in for the platform back end until the CoreGraphics keyboard and mouse back end and
// the gamepad broker client are built: it reports the platform's capabilities and refuses
// every device, saying why, so callers take their normal failure path.

#include "ovk/detail/backend.h"

namespace ovk::detail {
namespace macos {
namespace {

OperationStatus not_built(const char* what) {
  return OperationStatus::failure(ErrorCode::unavailable,
                                  std::string("macOS ") + what + " back end is not built yet");
}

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

  BackendGamepadCreationResult create_gamepad(std::uint64_t, const CreateGamepadOptions&) override {
    return {not_built("gamepad"), nullptr, std::nullopt};
  }
  BackendKeyboardCreationResult create_keyboard(std::uint64_t,
                                                const CreateKeyboardOptions&) override {
    return {not_built("keyboard"), nullptr};
  }
  BackendMouseCreationResult create_mouse(std::uint64_t, const CreateMouseOptions&) override {
    return {not_built("mouse"), nullptr};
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
};

} // namespace
} // namespace macos

std::unique_ptr<Backend> create_platform_backend() {
  return std::make_unique<macos::PendingBackend>();
}

} // namespace ovk::detail
