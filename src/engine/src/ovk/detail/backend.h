#pragma once
// The interfaces a back end implements: one factory per runtime and one device class per
// kind. Every device call arrives under its record's mutex, so a back-end device is never
// entered by two threads at once through one handle.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ovk/events.h"
#include "ovk/gamepad_output.h"
#include "ovk/gamepad_state.h"
#include "ovk/options.h"
#include "ovk/profiles.h"
#include "ovk/status.h"

namespace ovk {

// Platform paths of a device's nodes; no back end of this engine reports any.
using DeviceNodeList = std::vector<std::string>;

namespace detail {

// What every back-end device has. close() may be called more than once (the runtime closes
// every device again when it goes) and must then succeed without effect.
class BackendDevice {
public:
  virtual ~BackendDevice() = default;
  virtual DeviceNodeList device_nodes() const { return {}; }
  virtual OperationStatus close() = 0;
};

class BackendGamepad : public BackendDevice {
public:
  virtual OperationStatus submit(const GamepadState& normalized_state,
                                 std::span<const std::uint8_t> input_report) = 0;
  // Invoked for every output report, on the back end's own thread.
  virtual void set_output_callback(GamepadOutputCallback callback) = 0;
};

class BackendKeyboard : public BackendDevice {
public:
  virtual OperationStatus submit(const KeyboardEvent& event) = 0;
  virtual OperationStatus type_text(const KeyboardTextEvent& event) = 0;
};

class BackendMouse : public BackendDevice {
public:
  virtual OperationStatus submit(const MouseEvent& event) = 0;
};

class BackendTouchscreen : public BackendDevice {
public:
  virtual OperationStatus place_contact(const TouchContact& contact) = 0;
  virtual OperationStatus release_contact(std::int32_t id, PointerTransition transition) = 0;
};

class BackendTrackpad : public BackendDevice {
public:
  virtual OperationStatus place_contact(const TouchContact& contact) = 0;
  virtual OperationStatus release_contact(std::int32_t id, PointerTransition transition) = 0;
  virtual OperationStatus button(bool pressed) = 0;
};

class BackendPenTablet : public BackendDevice {
public:
  virtual OperationStatus place_tool(const PenToolState& state) = 0;
  virtual OperationStatus button(PenButton button, bool pressed) = 0;
};

struct BackendGamepadCreationResult {
  OperationStatus status;
  std::unique_ptr<BackendGamepad> gamepad;
  // Present when the back end shows the device under another profile than requested.
  std::optional<DeviceProfile> effective_profile;
};

template <class Device> struct BackendDeviceCreationResult {
  OperationStatus status;
  std::unique_ptr<Device> device;
};

using BackendKeyboardCreationResult = BackendDeviceCreationResult<BackendKeyboard>;
using BackendMouseCreationResult = BackendDeviceCreationResult<BackendMouse>;
using BackendTouchscreenCreationResult = BackendDeviceCreationResult<BackendTouchscreen>;
using BackendTrackpadCreationResult = BackendDeviceCreationResult<BackendTrackpad>;
using BackendPenTabletCreationResult = BackendDeviceCreationResult<BackendPenTablet>;

// A back end gets requests that the runtime has validated; it may still refuse a kind it
// cannot make. Its devices must not depend on it: they may outlive it.
class Backend {
public:
  virtual ~Backend() = default;
  virtual const BackendCapabilities& capabilities() const = 0;
  virtual BackendGamepadCreationResult create_gamepad(std::uint64_t device_id,
                                                      const CreateGamepadOptions& options) = 0;
  virtual BackendKeyboardCreationResult create_keyboard(std::uint64_t device_id,
                                                        const CreateKeyboardOptions& options) = 0;
  virtual BackendMouseCreationResult create_mouse(std::uint64_t device_id,
                                                  const CreateMouseOptions& options) = 0;
  virtual BackendTouchscreenCreationResult
  create_touchscreen(std::uint64_t device_id, const CreateTouchscreenOptions& options) = 0;
  virtual BackendTrackpadCreationResult create_trackpad(std::uint64_t device_id,
                                                        const CreateTrackpadOptions& options) = 0;
  virtual BackendPenTabletCreationResult
  create_pen_tablet(std::uint64_t device_id, const CreatePenTabletOptions& options) = 0;
};

// fake (0) makes the test back end, anything else the platform back end. Cannot fail.
std::unique_ptr<Backend> create_backend(BackendKind kind);
std::unique_ptr<Backend> create_platform_backend();

} // namespace detail
} // namespace ovk
