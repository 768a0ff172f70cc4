#include "ovk/devices.h"

#include <cmath>
#include <exception>
#include <limits>
#include <locale>
#include <mutex>
#include <sstream>

#include "ovk/detail/device_records.h"
#include "ovk/reports.h"

namespace ovk {
namespace {

using detail::GamepadDevice;
using detail::KeyboardDevice;
using detail::MouseDevice;
using detail::PenTabletDevice;
using detail::TouchscreenDevice;
using detail::TrackpadDevice;

constexpr char gamepad_closed[] = "gamepad is closed";
constexpr char keyboard_closed[] = "keyboard is closed";
constexpr char mouse_closed[] = "mouse is closed";
constexpr char touchscreen_closed[] = "touchscreen is closed";
constexpr char trackpad_closed[] = "trackpad is closed";
constexpr char pen_tablet_closed[] = "pen tablet is closed";

OperationStatus closed_status(const char* message) {
  return OperationStatus::failure(ErrorCode::closed, message);
}

OperationStatus negative_contact_id() {
  return OperationStatus::failure(ErrorCode::invalid_argument,
                                  "touch contact id must not be negative");
}

const DeviceProfile& no_profile() {
  static const DeviceProfile empty;
  return empty;
}

// The common road of an input operation: closed check, back-end call, and on success the
// record's update and count, all under the record's mutex.
template <class Record, class Call, class Store>
OperationStatus run_input(const std::shared_ptr<Record>& r, const char* closed_message, Call&& call,
                          Store&& store) {
  if (!r) {
    return closed_status(closed_message);
  }
  std::lock_guard lock(r->mutex);
  if (!r->open) {
    return closed_status(closed_message);
  }
  if (r->backend) {
    OperationStatus status = call(*r->backend);
    if (!status.ok()) {
      return status;
    }
  }
  store(*r);
  ++r->submit_count;
  return OperationStatus::success();
}

template <class Record, class Base, class Field>
Field read_locked(const std::shared_ptr<Record>& r, Field Base::*field) {
  if (!r) {
    return Field{};
  }
  std::lock_guard lock(r->mutex);
  return (*r).*field;
}

void write_viewport(std::ostringstream& out, const PointerViewport& v) {
  out << v.x << ',' << v.y << ' ' << v.width << 'x' << v.height;
}

std::string mouse_trace(const MouseDevice& r, const MouseEvent& e) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "mouse " << r.device_id << ' ';
  switch (e.kind) {
  case MouseEventKind::relative_motion:
    out << "relative motion x=" << e.x << " y=" << e.y;
    break;
  case MouseEventKind::absolute_motion:
    if (e.has_precise_position) {
      out << "absolute motion x=" << e.precise_x << " y=" << e.precise_y;
    } else {
      out << "absolute motion x=" << e.x << " y=" << e.y;
    }
    out << " source=" << e.source_width << 'x' << e.source_height;
    if (r.target_viewport.width < 1 || r.target_viewport.height < 1) {
      out << " viewport=platform-default";
    } else {
      out << " viewport=";
      write_viewport(out, r.target_viewport);
      out << " desktop=";
      write_viewport(out, r.desktop);
    }
    break;
  case MouseEventKind::button:
    out << "button " << static_cast<unsigned>(e.button) << (e.pressed ? " pressed" : " released");
    break;
  case MouseEventKind::vertical_scroll:
    out << "vertical scroll distance=" << e.scroll_distance;
    break;
  case MouseEventKind::horizontal_scroll:
    out << "horizontal scroll distance=" << e.scroll_distance;
    break;
  }
  return out.str();
}

} // namespace

namespace detail {

GamepadOutputCallback guard_output_callback(GamepadOutputCallback callback,
                                            std::shared_ptr<Logger> logger,
                                            std::uint64_t device_id) {
  if (!callback) {
    return {};
  }
  return [callback = std::move(callback), logger = std::move(logger),
          device_id](GamepadOutput output) noexcept {
    std::string reason;
    try {
      callback(std::move(output));
      return;
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
      reason = "unknown exception";
    }
    if (logger) {
      logger->log(LogLevel::error,
                  "gamepad " + std::to_string(device_id) + " output callback failed: " + reason);
    }
  };
}

template <class Record> DeviceHandle<Record>::~DeviceHandle() {
  if (record_) {
    (void)DeviceHandle::close();
  }
}

template <class Record> std::uint64_t DeviceHandle<Record>::device_id() const {
  return record_ ? record_->device_id : 0;
}

template <class Record> const DeviceProfile& DeviceHandle<Record>::profile() const {
  return record_ ? record_->profile : no_profile();
}

template <class Record> bool DeviceHandle<Record>::is_open() const {
  if (!record_) {
    return false;
  }
  std::lock_guard lock(record_->mutex);
  return record_->open;
}

template <class Record> DeviceNodeList DeviceHandle<Record>::device_nodes() const {
  if (!record_) {
    return {};
  }
  std::lock_guard lock(record_->mutex);
  return record_->backend ? record_->backend->device_nodes() : DeviceNodeList{};
}

// The device counts as closed whatever the back end answers.
template <class Record> OperationStatus DeviceHandle<Record>::close() {
  if (!record_) {
    return OperationStatus::success();
  }
  std::lock_guard lock(record_->mutex);
  if (!record_->open) {
    return OperationStatus::success();
  }
  OperationStatus status =
      record_->backend ? record_->backend->close() : OperationStatus::success();
  record_->open = false;
  return status;
}

template <class Record> std::uint64_t DeviceHandle<Record>::submit_count() const {
  if (!record_) {
    return 0;
  }
  std::lock_guard lock(record_->mutex);
  return record_->submit_count;
}

template class DeviceHandle<GamepadDevice>;
template class DeviceHandle<KeyboardDevice>;
template class DeviceHandle<MouseDevice>;
template class DeviceHandle<TouchscreenDevice>;
template class DeviceHandle<TrackpadDevice>;
template class DeviceHandle<PenTabletDevice>;

} // namespace detail

// Gamepad

Gamepad::Gamepad(detail::RuntimeConstructionToken, std::shared_ptr<GamepadDevice> record)
    : DeviceHandle{std::move(record)} {}

OperationStatus Gamepad::submit(const GamepadState& state) {
  if (!record_) {
    return closed_status(gamepad_closed);
  }
  GamepadDevice& r = *record_;
  std::lock_guard lock(r.mutex);
  if (!r.open) {
    return closed_status(gamepad_closed);
  }
  std::vector<std::uint8_t> report = reports::pack_input_report(r.profile, state);
  if (report.empty()) {
    return OperationStatus::failure(ErrorCode::platform_failure,
                                    "failed to pack gamepad input report");
  }
  GamepadState normalized = reports::normalize_state(state);
  if (r.backend) {
    OperationStatus status = r.backend->submit(normalized, report);
    if (!status.ok()) {
      return status;
    }
  }
  r.last_state = normalized;
  r.last_report = std::move(report);
  ++r.submit_count;
  return OperationStatus::success();
}

GamepadState Gamepad::last_submitted_state() const {
  return read_locked(record_, &GamepadDevice::last_state);
}

std::vector<std::uint8_t> Gamepad::last_input_report() const {
  return read_locked(record_, &GamepadDevice::last_report);
}

const GamepadMetadata& Gamepad::metadata() const {
  static const GamepadMetadata none;
  return record_ ? record_->metadata : none;
}

void Gamepad::set_output_callback(GamepadOutputCallback callback) {
  if (!record_) {
    return;
  }
  GamepadDevice& r = *record_;
  std::lock_guard lock(r.mutex);
  r.output_callback = std::move(callback);
  if (r.backend) {
    r.backend->set_output_callback(
        detail::guard_output_callback(r.output_callback, r.logger, r.device_id));
  }
}

OperationStatus Gamepad::dispatch_output(GamepadOutput output) {
  if (!record_) {
    return closed_status(gamepad_closed);
  }
  GamepadOutputCallback callback;
  {
    std::lock_guard lock(record_->mutex);
    if (!record_->open) {
      return closed_status(gamepad_closed);
    }
    callback = record_->output_callback;
  }
  if (callback) {
    callback(std::move(output));
  }
  return OperationStatus::success();
}

// Keyboard

Keyboard::Keyboard(detail::RuntimeConstructionToken, std::shared_ptr<KeyboardDevice> record)
    : DeviceHandle{std::move(record)} {}

OperationStatus Keyboard::submit(const KeyboardEvent& event) {
  if (event.key_code == 0) {
    return OperationStatus::failure(ErrorCode::invalid_argument,
                                    "keyboard key code must not be zero");
  }
  return run_input(
      record_, keyboard_closed, [&](detail::BackendKeyboard& b) { return b.submit(event); },
      [&](KeyboardDevice& r) { r.last_event = event; });
}

OperationStatus Keyboard::type_text(const KeyboardTextEvent& event) {
  return run_input(
      record_, keyboard_closed, [&](detail::BackendKeyboard& b) { return b.type_text(event); },
      [](KeyboardDevice&) {});
}

OperationStatus Keyboard::press(std::uint16_t key_code) {
  return submit(KeyboardEvent{key_code, true, false});
}

OperationStatus Keyboard::release(std::uint16_t key_code) {
  return submit(KeyboardEvent{key_code, false, false});
}

KeyboardEvent Keyboard::last_submitted_event() const {
  return read_locked(record_, &KeyboardDevice::last_event);
}

// Mouse

Mouse::Mouse(detail::RuntimeConstructionToken, std::shared_ptr<MouseDevice> record)
    : DeviceHandle{std::move(record)} {}

OperationStatus Mouse::submit(const MouseEvent& event) {
  detail::Logger* logger = record_ ? record_->logger.get() : nullptr;
  if (event.kind == MouseEventKind::absolute_motion &&
      (event.source_width < 1 || event.source_height < 1)) {
    OperationStatus status = OperationStatus::failure(
        ErrorCode::invalid_argument, "absolute mouse movement requires positive dimensions");
    if (logger) {
      logger->log(LogLevel::warning, "rejected mouse event: " + status.message());
    }
    return status;
  }
  // Built only when someone listens: this runs for every mouse event.
  if (logger && logger->enabled()) {
    logger->log(LogLevel::debug, mouse_trace(*record_, event));
  }
  OperationStatus status = run_input(
      record_, mouse_closed, [&](detail::BackendMouse& b) { return b.submit(event); },
      [&](MouseDevice& r) { r.last_event = event; });
  if (!status.ok() && logger) {
    logger->log(LogLevel::error, "mouse input failed: " + status.message());
  }
  return status;
}

OperationStatus Mouse::move_relative(std::int32_t dx, std::int32_t dy) {
  MouseEvent e;
  e.kind = MouseEventKind::relative_motion;
  e.x = dx;
  e.y = dy;
  return submit(e);
}

OperationStatus Mouse::move_absolute(std::int32_t x, std::int32_t y, std::int32_t source_width,
                                     std::int32_t source_height) {
  MouseEvent e;
  e.kind = MouseEventKind::absolute_motion;
  e.x = x;
  e.y = y;
  e.source_width = source_width;
  e.source_height = source_height;
  return submit(e);
}

namespace {
// Halves away from zero; positions beyond the 32-bit range (or not numbers) saturate.
std::int32_t round_position(float v) {
  if (std::isnan(v)) {
    return 0;
  }
  const double r = std::round(static_cast<double>(v));
  if (r <= -2147483648.0) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (r >= 2147483647.0) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(r);
}
} // namespace

OperationStatus Mouse::move_absolute(float x, float y, std::int32_t source_width,
                                     std::int32_t source_height) {
  MouseEvent e;
  e.kind = MouseEventKind::absolute_motion;
  e.x = round_position(x);
  e.y = round_position(y);
  e.precise_x = x;
  e.precise_y = y;
  e.has_precise_position = true;
  e.source_width = source_width;
  e.source_height = source_height;
  return submit(e);
}

OperationStatus Mouse::button(MouseButton button, bool pressed) {
  MouseEvent e;
  e.kind = MouseEventKind::button;
  e.button = button;
  e.pressed = pressed;
  return submit(e);
}

OperationStatus Mouse::vertical_scroll(std::int32_t distance) {
  MouseEvent e;
  e.kind = MouseEventKind::vertical_scroll;
  e.scroll_distance = distance;
  return submit(e);
}

OperationStatus Mouse::horizontal_scroll(std::int32_t distance) {
  MouseEvent e;
  e.kind = MouseEventKind::horizontal_scroll;
  e.scroll_distance = distance;
  return submit(e);
}

MouseEvent Mouse::last_submitted_event() const {
  return read_locked(record_, &MouseDevice::last_event);
}

// Touchscreen

Touchscreen::Touchscreen(detail::RuntimeConstructionToken,
                         std::shared_ptr<TouchscreenDevice> record)
    : DeviceHandle{std::move(record)} {}

namespace {
template <class Record>
OperationStatus release_on(const std::shared_ptr<Record>& record, const char* closed_message,
                           std::int32_t id, PointerTransition transition) {
  if (id < 0) {
    return negative_contact_id();
  }
  return run_input(
      record, closed_message, [&](auto& b) { return b.release_contact(id, transition); },
      [&](Record& r) { r.last_contact.id = id; });
}

template <class Record>
OperationStatus place_on(const std::shared_ptr<Record>& record, const char* closed_message,
                         const TouchContact& contact) {
  if (contact.id < 0) {
    return negative_contact_id();
  }
  return run_input(
      record, closed_message, [&](auto& b) { return b.place_contact(contact); },
      [&](Record& r) { r.last_contact = contact; });
}
} // namespace

OperationStatus Touchscreen::place_contact(const TouchContact& contact) {
  return place_on(record_, touchscreen_closed, contact);
}

OperationStatus Touchscreen::release_contact(std::int32_t id) {
  return release_on(record_, touchscreen_closed, id, PointerTransition::release);
}

OperationStatus Touchscreen::cancel_contact(std::int32_t id) {
  return release_on(record_, touchscreen_closed, id, PointerTransition::cancel);
}

OperationStatus Touchscreen::leave_contact(std::int32_t id) {
  return release_on(record_, touchscreen_closed, id, PointerTransition::leave);
}

TouchContact Touchscreen::last_submitted_contact() const {
  return read_locked(record_, &TouchscreenDevice::last_contact);
}

// Trackpad

Trackpad::Trackpad(detail::RuntimeConstructionToken, std::shared_ptr<TrackpadDevice> record)
    : DeviceHandle{std::move(record)} {}

OperationStatus Trackpad::place_contact(const TouchContact& contact) {
  return place_on(record_, trackpad_closed, contact);
}

OperationStatus Trackpad::release_contact(std::int32_t id) {
  return release_on(record_, trackpad_closed, id, PointerTransition::release);
}

OperationStatus Trackpad::button(bool pressed) {
  return run_input(
      record_, trackpad_closed, [&](detail::BackendTrackpad& b) { return b.button(pressed); },
      [](TrackpadDevice&) {});
}

TouchContact Trackpad::last_submitted_contact() const {
  return read_locked(record_, &TrackpadDevice::last_contact);
}

// Pen tablet

PenTablet::PenTablet(detail::RuntimeConstructionToken, std::shared_ptr<PenTabletDevice> record)
    : DeviceHandle{std::move(record)} {}

OperationStatus PenTablet::place_tool(const PenToolState& state) {
  return run_input(
      record_, pen_tablet_closed, [&](detail::BackendPenTablet& b) { return b.place_tool(state); },
      [&](PenTabletDevice& r) { r.last_tool = state; });
}

OperationStatus PenTablet::button(PenButton button, bool pressed) {
  return run_input(
      record_, pen_tablet_closed,
      [&](detail::BackendPenTablet& b) { return b.button(button, pressed); },
      [](PenTabletDevice&) {});
}

PenToolState PenTablet::last_submitted_tool() const {
  return read_locked(record_, &PenTabletDevice::last_tool);
}

} // namespace ovk
