#pragma once
// Handles to virtual devices. Only the runtime makes them; each is move-only and shares one
// device record with the runtime's bookkeeping. Every input operation validates, locks the
// record, refuses a closed device, hands the event to the back-end device and records it
// on success. Destroying a handle closes its device.

#include <cstdint>
#include <memory>
#include <vector>

#include "ovk/detail/construction_token.h"
#include "ovk/events.h"
#include "ovk/gamepad_output.h"
#include "ovk/gamepad_state.h"
#include "ovk/profiles.h"
#include "ovk/status.h"

namespace ovk {

using DeviceNodeList = std::vector<std::string>;

namespace detail {
struct GamepadDevice;
struct KeyboardDevice;
struct MouseDevice;
struct TouchscreenDevice;
struct TrackpadDevice;
struct PenTabletDevice;
struct DeviceAccess;
} // namespace detail

class VirtualDevice {
public:
  virtual ~VirtualDevice() = default;
  virtual std::uint64_t device_id() const = 0;
  virtual const DeviceProfile& profile() const = 0;
  virtual bool is_open() const = 0;
  virtual DeviceNodeList device_nodes() const = 0;
  // Final: no operation reopens a device. Closing a closed device succeeds.
  virtual OperationStatus close() = 0;

protected:
  VirtualDevice() = default;
  VirtualDevice(VirtualDevice&&) = default;
  VirtualDevice& operator=(VirtualDevice&&) = default;
};

namespace detail {
// What every handle shares: the record and the operations common to all kinds. Defined in
// devices.cpp for the six record kinds.
template <class Record> class DeviceHandle : public VirtualDevice {
public:
  ~DeviceHandle() override;

  std::uint64_t device_id() const override;
  const DeviceProfile& profile() const override;
  bool is_open() const override;
  DeviceNodeList device_nodes() const override;
  OperationStatus close() override;
  std::uint64_t submit_count() const;

protected:
  explicit DeviceHandle(std::shared_ptr<Record> record) : record_{std::move(record)} {}
  DeviceHandle(DeviceHandle&&) noexcept = default;
  // Releases the record the target held without closing it.
  DeviceHandle& operator=(DeviceHandle&&) noexcept = default;

  friend struct DeviceAccess;
  std::shared_ptr<Record> record_;
};

extern template class DeviceHandle<GamepadDevice>;
extern template class DeviceHandle<KeyboardDevice>;
extern template class DeviceHandle<MouseDevice>;
extern template class DeviceHandle<TouchscreenDevice>;
extern template class DeviceHandle<TrackpadDevice>;
extern template class DeviceHandle<PenTabletDevice>;
} // namespace detail

class Gamepad final : public detail::DeviceHandle<detail::GamepadDevice> {
public:
  Gamepad(detail::RuntimeConstructionToken, std::shared_ptr<detail::GamepadDevice> record);
  Gamepad(Gamepad&&) noexcept = default;
  Gamepad& operator=(Gamepad&&) noexcept = default;

  // Packs the report for the profile, normalizes the state and hands both to the back end.
  OperationStatus submit(const GamepadState& state);
  GamepadState last_submitted_state() const;
  std::vector<std::uint8_t> last_input_report() const;
  const GamepadMetadata& metadata() const;

  // Also on a closed gamepad. The back end calls it on its own thread for every output
  // report; an exception thrown there is logged and stops there.
  void set_output_callback(GamepadOutputCallback callback);
  // Calls the callback on this thread, outside the lock; what it throws reaches the caller.
  OperationStatus dispatch_output(GamepadOutput output);
};

class Keyboard final : public detail::DeviceHandle<detail::KeyboardDevice> {
public:
  Keyboard(detail::RuntimeConstructionToken, std::shared_ptr<detail::KeyboardDevice> record);
  Keyboard(Keyboard&&) noexcept = default;
  Keyboard& operator=(Keyboard&&) noexcept = default;

  OperationStatus submit(const KeyboardEvent& event);
  OperationStatus type_text(const KeyboardTextEvent& event);
  OperationStatus press(std::uint16_t key_code);
  OperationStatus release(std::uint16_t key_code);
  KeyboardEvent last_submitted_event() const;
};

class Mouse final : public detail::DeviceHandle<detail::MouseDevice> {
public:
  Mouse(detail::RuntimeConstructionToken, std::shared_ptr<detail::MouseDevice> record);
  Mouse(Mouse&&) noexcept = default;
  Mouse& operator=(Mouse&&) noexcept = default;

  OperationStatus submit(const MouseEvent& event);
  OperationStatus move_relative(std::int32_t dx, std::int32_t dy);
  OperationStatus move_absolute(std::int32_t x, std::int32_t y, std::int32_t source_width,
                                std::int32_t source_height);
  // Keeps the exact position beside the rounded one.
  OperationStatus move_absolute(float x, float y, std::int32_t source_width,
                                std::int32_t source_height);
  OperationStatus button(MouseButton button, bool pressed);
  OperationStatus vertical_scroll(std::int32_t distance);
  OperationStatus horizontal_scroll(std::int32_t distance);
  MouseEvent last_submitted_event() const;
};

class Touchscreen final : public detail::DeviceHandle<detail::TouchscreenDevice> {
public:
  Touchscreen(detail::RuntimeConstructionToken, std::shared_ptr<detail::TouchscreenDevice> record);
  Touchscreen(Touchscreen&&) noexcept = default;
  Touchscreen& operator=(Touchscreen&&) noexcept = default;

  OperationStatus place_contact(const TouchContact& contact);
  OperationStatus release_contact(std::int32_t id);
  OperationStatus cancel_contact(std::int32_t id);
  OperationStatus leave_contact(std::int32_t id);
  TouchContact last_submitted_contact() const;
};

class Trackpad final : public detail::DeviceHandle<detail::TrackpadDevice> {
public:
  Trackpad(detail::RuntimeConstructionToken, std::shared_ptr<detail::TrackpadDevice> record);
  Trackpad(Trackpad&&) noexcept = default;
  Trackpad& operator=(Trackpad&&) noexcept = default;

  OperationStatus place_contact(const TouchContact& contact);
  OperationStatus release_contact(std::int32_t id);
  OperationStatus button(bool pressed);
  TouchContact last_submitted_contact() const;
};

class PenTablet final : public detail::DeviceHandle<detail::PenTabletDevice> {
public:
  PenTablet(detail::RuntimeConstructionToken, std::shared_ptr<detail::PenTabletDevice> record);
  PenTablet(PenTablet&&) noexcept = default;
  PenTablet& operator=(PenTablet&&) noexcept = default;

  OperationStatus place_tool(const PenToolState& state);
  OperationStatus button(PenButton button, bool pressed);
  PenToolState last_submitted_tool() const;
};

} // namespace ovk
