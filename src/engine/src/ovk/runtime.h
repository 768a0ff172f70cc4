#pragma once
// Entry point of the virtual input device library: one runtime per back end validates
// creation requests against the device profile, numbers the devices, lets the back end make
// them and keeps a weak list of them so that it can count and close them.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ovk/detail/construction_token.h"
#include "ovk/devices.h"
#include "ovk/options.h"
#include "ovk/status.h"

namespace ovk {

namespace detail {
struct RuntimeState;
}

// Each: the status, then the handle, present only on success.
struct GamepadCreationResult {
  OperationStatus status;
  std::unique_ptr<Gamepad> gamepad;
};
struct KeyboardCreationResult {
  OperationStatus status;
  std::unique_ptr<Keyboard> keyboard;
};
struct MouseCreationResult {
  OperationStatus status;
  std::unique_ptr<Mouse> mouse;
};
struct TouchscreenCreationResult {
  OperationStatus status;
  std::unique_ptr<Touchscreen> touchscreen;
};
struct TrackpadCreationResult {
  OperationStatus status;
  std::unique_ptr<Trackpad> trackpad;
};
struct PenTabletCreationResult {
  OperationStatus status;
  std::unique_ptr<PenTablet> pen_tablet;
};

class Runtime {
public:
  // Never fails; platform problems show when a device is created.
  static std::unique_ptr<Runtime> create(RuntimeOptions options);

  Runtime(detail::RuntimeConstructionToken, std::shared_ptr<detail::RuntimeState> state);
  // Closes every live device; handles that outlive the runtime stay valid, closed.
  ~Runtime();
  Runtime(Runtime&&) noexcept;
  // Releases the state the target held without closing its devices.
  Runtime& operator=(Runtime&&) noexcept;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  const BackendCapabilities& capabilities() const;
  BackendKind backend_kind() const;

  GamepadCreationResult create_gamepad(const CreateGamepadOptions& options);
  KeyboardCreationResult create_keyboard(const CreateKeyboardOptions& options);
  MouseCreationResult create_mouse(const CreateMouseOptions& options);
  TouchscreenCreationResult create_touchscreen(const CreateTouchscreenOptions& options);
  TrackpadCreationResult create_trackpad(const CreateTrackpadOptions& options);
  PenTabletCreationResult create_pen_tablet(const CreatePenTabletOptions& options);

  // With the built-in profile of the kind, an empty name and default metadata or viewports.
  GamepadCreationResult create_gamepad(const DeviceProfile& profile);
  KeyboardCreationResult create_keyboard();
  MouseCreationResult create_mouse();
  TouchscreenCreationResult create_touchscreen();
  TrackpadCreationResult create_trackpad();
  PenTabletCreationResult create_pen_tablet();

  // Devices made by this runtime that are alive and open.
  std::size_t active_device_count() const;
  void close_all();

private:
  std::shared_ptr<detail::RuntimeState> state_;
};

} // namespace ovk
