#pragma once
// The records behind the device handles, shared between the handle (owning) and the
// runtime's bookkeeping (weak). Identity, profile, metadata, name and viewports never change
// after creation; everything else is guarded by the record's mutex.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ovk/detail/backend.h"
#include "ovk/detail/logger.h"

namespace ovk::detail {

struct GamepadDevice {
  GamepadDevice(std::uint64_t id, DeviceProfile p, GamepadMetadata m,
                std::unique_ptr<BackendGamepad> b, std::shared_ptr<Logger> l)
      : device_id{id}, profile{std::move(p)}, metadata{std::move(m)}, backend{std::move(b)},
        logger{std::move(l)} {}

  std::mutex mutex;
  const std::uint64_t device_id;
  const DeviceProfile profile; // the effective profile
  const GamepadMetadata metadata;
  std::unique_ptr<BackendGamepad> backend;
  bool open = true;
  GamepadState last_state;
  std::vector<std::uint8_t> last_report;
  std::uint64_t submit_count = 0;
  GamepadOutputCallback output_callback;
  // Reports output callbacks that throw on the back end's thread.
  const std::shared_ptr<Logger> logger;
};

// The shared part of every kind that has a name and nothing else fixed; each kind adds what
// it last sent.
template <class Backend> struct NamedDevice {
  NamedDevice(std::uint64_t id, DeviceProfile p, std::string n, std::unique_ptr<Backend> b)
      : device_id{id}, profile{std::move(p)}, name{std::move(n)}, backend{std::move(b)} {}

  std::mutex mutex;
  const std::uint64_t device_id;
  const DeviceProfile profile;
  const std::string name;
  std::unique_ptr<Backend> backend;
  bool open = true;
  std::uint64_t submit_count = 0;
};

struct KeyboardDevice : NamedDevice<BackendKeyboard> {
  using NamedDevice::NamedDevice;
  KeyboardEvent last_event;
};

struct MouseDevice {
  MouseDevice(std::uint64_t id, DeviceProfile p, std::string n, PointerViewport d,
              PointerViewport t, std::unique_ptr<BackendMouse> b, std::shared_ptr<Logger> l)
      : device_id{id}, profile{std::move(p)}, name{std::move(n)}, desktop{d},
        target_viewport{t}, backend{std::move(b)}, logger{std::move(l)} {}

  std::mutex mutex;
  const std::uint64_t device_id;
  const DeviceProfile profile;
  const std::string name;
  const PointerViewport desktop;
  const PointerViewport target_viewport;
  std::unique_ptr<BackendMouse> backend;
  const std::shared_ptr<Logger> logger;
  bool open = true;
  MouseEvent last_event;
  std::uint64_t submit_count = 0;
};

template <class Backend> struct ContactDevice : NamedDevice<Backend> {
  using NamedDevice<Backend>::NamedDevice;
  TouchContact last_contact;
};

struct TouchscreenDevice : ContactDevice<BackendTouchscreen> {
  using ContactDevice::ContactDevice;
};

struct TrackpadDevice : ContactDevice<BackendTrackpad> {
  using ContactDevice::ContactDevice;
};

struct PenTabletDevice : NamedDevice<BackendPenTablet> {
  using NamedDevice::NamedDevice;
  PenToolState last_tool;
};

// Wraps an output callback for a back end's own thread: what it throws is logged and goes
// no further, since nothing on that thread could catch it.
GamepadOutputCallback guard_output_callback(GamepadOutputCallback callback,
                                            std::shared_ptr<Logger> logger,
                                            std::uint64_t device_id);

// Reaches the record behind a handle, for tests that play the back end's part.
struct DeviceAccess {
  template <class Handle> static auto record(const Handle& handle) { return handle.record_; }
};

} // namespace ovk::detail
