#pragma once
// What a runtime is made with, what its back end offers, and how each device is requested.

#include <cstdint>
#include <string>

#include "ovk/events.h"
#include "ovk/profiles.h"
#include "ovk/status.h"

namespace ovk {

// 0 selects the test back end; any other value selects the platform back end.
enum class BackendKind : std::int32_t { fake = 0, platform = 1 };

struct RuntimeOptions {
  BackendKind backend_kind = BackendKind::platform;
  LogCallback log_callback; // may be empty: nothing is logged
};

// Fixed when the back end is made. The runtime forwards every request regardless; callers
// consult these before creating devices.
struct BackendCapabilities {
  std::string backend_name;
  bool creates_hid_devices = false;
  bool supports_gamepad = false;
  bool supports_keyboard = false;
  bool supports_mouse = false;
  bool supports_touchscreen = false;
  bool supports_trackpad = false;
  bool supports_pen_tablet = false;
  bool supports_gamepad_output = false;
  bool supports_device_nodes = false;
  bool requires_installed_driver = false;
};

struct CreateGamepadOptions {
  DeviceProfile profile;
  GamepadMetadata metadata;
};

struct CreateKeyboardOptions {
  DeviceProfile profile;
  std::string name;
};

struct CreateMouseOptions {
  DeviceProfile profile;
  std::string name;
  // The virtual desktop the pointer moves over, and the part of it that absolute
  // coordinates cover; all zero when not configured.
  PointerViewport desktop;
  PointerViewport target_viewport;
};

struct CreateTouchscreenOptions {
  DeviceProfile profile;
  std::string name;
};

struct CreateTrackpadOptions {
  DeviceProfile profile;
  std::string name;
};

struct CreatePenTabletOptions {
  DeviceProfile profile;
  std::string name;
};

} // namespace ovk
