#include "ovk/runtime.h"

#include <mutex>
#include <string>
#include <vector>

#include "ovk/detail/backend.h"
#include "ovk/detail/device_records.h"
#include "ovk/detail/fake_backend.h"
#include "ovk/detail/logger.h"
#include "ovk/profiles.h"

namespace ovk {
namespace detail {

std::unique_ptr<Backend> create_backend(BackendKind kind) {
  if (kind == BackendKind::fake) {
    return std::make_unique<fake::FakeBackend>();
  }
  return create_platform_backend();
}

// Owned by the runtime alone. The mutex guards the next id and the six lists; it is always
// taken before any record's mutex.
struct RuntimeState {
  std::mutex mutex;
  BackendKind backend_kind = BackendKind::platform;
  LogCallback log_callback;
  std::shared_ptr<Logger> logger;
  std::unique_ptr<Backend> backend;
  BackendCapabilities capabilities;
  std::uint64_t next_device_id = 1;
  // Only grow; entries whose records are gone are skipped.
  std::vector<std::weak_ptr<GamepadDevice>> gamepads;
  std::vector<std::weak_ptr<KeyboardDevice>> keyboards;
  std::vector<std::weak_ptr<MouseDevice>> mice;
  std::vector<std::weak_ptr<TouchscreenDevice>> touchscreens;
  std::vector<std::weak_ptr<TrackpadDevice>> trackpads;
  std::vector<std::weak_ptr<PenTabletDevice>> pen_tablets;
};

} // namespace detail

namespace {

using detail::RuntimeState;

OperationStatus no_state() {
  return OperationStatus::failure(ErrorCode::closed, "runtime holds no state");
}

const char* kind_name(DeviceKind kind) {
  switch (kind) {
  case DeviceKind::gamepad:
    return "gamepad";
  case DeviceKind::keyboard:
    return "keyboard";
  case DeviceKind::mouse:
    return "mouse";
  case DeviceKind::touchscreen:
    return "touchscreen";
  case DeviceKind::trackpad:
    return "trackpad";
  case DeviceKind::pen_tablet:
    return "pen tablet";
  }
  return "device";
}

OperationStatus validate_profile(const DeviceProfile& profile, DeviceKind kind) {
  if (profile.kind != kind) {
    return OperationStatus::failure(ErrorCode::unsupported,
                                    std::string("device profile is not a ") + kind_name(kind));
  }
  if (profile.name.empty()) {
    return OperationStatus::failure(ErrorCode::invalid_argument,
                                    "device profile name must not be empty");
  }
  return OperationStatus::success();
}

OperationStatus validate_gamepad(const CreateGamepadOptions& options) {
  OperationStatus status = validate_profile(options.profile, DeviceKind::gamepad);
  if (!status.ok()) {
    return status;
  }
  if (options.profile.report_descriptor.empty()) {
    return OperationStatus::failure(ErrorCode::invalid_argument,
                                    "device profile report descriptor must not be empty");
  }
  if (options.profile.input_report_size == 0) {
    return OperationStatus::failure(ErrorCode::invalid_argument,
                                    "device profile input report size must not be zero");
  }
  return OperationStatus::success();
}

bool bad_dimensions(const PointerViewport& v) {
  return v.width < 0 || v.height < 0 || ((v.width == 0) != (v.height == 0));
}

bool contains(const PointerViewport& outer, const PointerViewport& inner) {
  const auto ox = static_cast<std::int64_t>(outer.x);
  const auto oy = static_cast<std::int64_t>(outer.y);
  const auto ix = static_cast<std::int64_t>(inner.x);
  const auto iy = static_cast<std::int64_t>(inner.y);
  return ix >= ox && iy >= oy && ix + inner.width <= ox + outer.width &&
         iy + inner.height <= oy + outer.height;
}

OperationStatus validate_mouse(const CreateMouseOptions& options) {
  OperationStatus status = validate_profile(options.profile, DeviceKind::mouse);
  if (!status.ok()) {
    return status;
  }
  const PointerViewport& desktop = options.desktop;
  const PointerViewport& target = options.target_viewport;
  if (bad_dimensions(desktop) || bad_dimensions(target)) {
    return OperationStatus::failure(
        ErrorCode::invalid_argument,
        "mouse viewport dimensions must both be positive or both be zero");
  }
  if ((desktop.width == 0) != (target.width == 0)) {
    return OperationStatus::failure(
        ErrorCode::invalid_argument,
        "mouse desktop and target viewport must be configured together");
  }
  if (desktop.width != 0 && !contains(desktop, target)) {
    return OperationStatus::failure(
        ErrorCode::invalid_argument,
        "mouse target viewport must be contained by the virtual desktop");
  }
  return OperationStatus::success();
}

// An id is never reused; a refused back-end creation leaves a gap.
std::uint64_t take_device_id(RuntimeState& state) {
  std::lock_guard lock(state.mutex);
  return state.next_device_id++;
}

template <class Record>
void remember(RuntimeState& state, std::vector<std::weak_ptr<Record>> RuntimeState::*list,
              const std::shared_ptr<Record>& record) {
  std::lock_guard lock(state.mutex);
  (state.*list).push_back(record);
}

template <class Record> void close_each(std::vector<std::weak_ptr<Record>>& list) {
  for (auto& weak : list) {
    if (auto record = weak.lock()) {
      std::lock_guard lock(record->mutex);
      if (record->backend) {
        (void)record->backend->close();
      }
      record->open = false;
    }
  }
}

template <class Record> std::size_t count_open(const std::vector<std::weak_ptr<Record>>& list) {
  std::size_t count = 0;
  for (const auto& weak : list) {
    if (auto record = weak.lock()) {
      std::lock_guard lock(record->mutex);
      count += record->open ? 1 : 0;
    }
  }
  return count;
}

// The common road of a kind other than gamepad and mouse.
template <class Handle, class Record, class Result, class Options, class Create>
Result create_plain(const std::shared_ptr<RuntimeState>& state,
                    detail::RuntimeConstructionToken token,
                    std::vector<std::weak_ptr<Record>> RuntimeState::*list, DeviceKind kind,
                    const Options& options, Create create) {
  if (!state) {
    return {no_state(), nullptr};
  }
  OperationStatus status = validate_profile(options.profile, kind);
  if (!status.ok()) {
    return {std::move(status), nullptr};
  }
  const std::uint64_t id = take_device_id(*state);
  auto made = create(*state->backend, id, options);
  if (!made.status.ok() || !made.device) {
    return {std::move(made.status), nullptr};
  }
  auto record = std::make_shared<Record>(id, options.profile, options.name, std::move(made.device));
  remember(*state, list, record);
  return {OperationStatus::success(), std::make_unique<Handle>(token, std::move(record))};
}

} // namespace

std::unique_ptr<Runtime> Runtime::create(RuntimeOptions options) {
  auto state = std::make_shared<RuntimeState>();
  state->backend_kind = options.backend_kind;
  state->log_callback = std::move(options.log_callback);
  state->logger = std::make_shared<detail::Logger>(state->log_callback);
  state->backend = detail::create_backend(state->backend_kind);
  state->capabilities = state->backend->capabilities();
  state->next_device_id = 1;
  auto logger = state->logger;
  const std::string line = "initialized " + state->capabilities.backend_name + " backend";
  auto runtime = std::make_unique<Runtime>(detail::RuntimeConstructionToken{}, std::move(state));
  logger->log(LogLevel::info, line);
  return runtime;
}

Runtime::Runtime(detail::RuntimeConstructionToken, std::shared_ptr<RuntimeState> state)
    : state_{std::move(state)} {}

Runtime::~Runtime() {
  if (state_) {
    close_all();
  }
}

Runtime::Runtime(Runtime&&) noexcept = default;
Runtime& Runtime::operator=(Runtime&&) noexcept = default;

const BackendCapabilities& Runtime::capabilities() const {
  static const BackendCapabilities none;
  return state_ ? state_->capabilities : none;
}

BackendKind Runtime::backend_kind() const {
  return state_ ? state_->backend_kind : BackendKind::platform;
}

GamepadCreationResult Runtime::create_gamepad(const CreateGamepadOptions& options) {
  if (!state_) {
    return {no_state(), nullptr};
  }
  OperationStatus status = validate_gamepad(options);
  if (!status.ok()) {
    return {std::move(status), nullptr};
  }
  const std::uint64_t id = take_device_id(*state_);
  detail::BackendGamepadCreationResult made = state_->backend->create_gamepad(id, options);
  if (!made.status.ok() || !made.gamepad) {
    return {std::move(made.status), nullptr};
  }
  auto record = std::make_shared<detail::GamepadDevice>(
      id, made.effective_profile ? std::move(*made.effective_profile) : options.profile,
      options.metadata, std::move(made.gamepad), state_->logger);
  remember(*state_, &RuntimeState::gamepads, record);
  return {OperationStatus::success(),
          std::make_unique<Gamepad>(detail::RuntimeConstructionToken{}, std::move(record))};
}

KeyboardCreationResult Runtime::create_keyboard(const CreateKeyboardOptions& options) {
  return create_plain<Keyboard, detail::KeyboardDevice, KeyboardCreationResult>(
      state_, detail::RuntimeConstructionToken{}, &RuntimeState::keyboards, DeviceKind::keyboard,
      options, [](detail::Backend& b, std::uint64_t id, const CreateKeyboardOptions& o) {
        return b.create_keyboard(id, o);
      });
}

MouseCreationResult Runtime::create_mouse(const CreateMouseOptions& options) {
  if (!state_) {
    return {no_state(), nullptr};
  }
  detail::Logger& logger = *state_->logger;
  OperationStatus status = validate_mouse(options);
  if (!status.ok()) {
    logger.log(LogLevel::warning, "rejected mouse creation: " + status.message());
    return {std::move(status), nullptr};
  }
  const std::uint64_t id = take_device_id(*state_);
  detail::BackendMouseCreationResult made = state_->backend->create_mouse(id, options);
  if (!made.status.ok() || !made.device) {
    logger.log(LogLevel::error, "mouse creation failed: " + made.status.message());
    return {std::move(made.status), nullptr};
  }
  auto record = std::make_shared<detail::MouseDevice>(id, options.profile, options.name,
                                                      options.desktop, options.target_viewport,
                                                      std::move(made.device), state_->logger);
  remember(*state_, &RuntimeState::mice, record);
  logger.log(LogLevel::info, "created mouse " + std::to_string(id));
  return {OperationStatus::success(),
          std::make_unique<Mouse>(detail::RuntimeConstructionToken{}, std::move(record))};
}

TouchscreenCreationResult Runtime::create_touchscreen(const CreateTouchscreenOptions& options) {
  return create_plain<Touchscreen, detail::TouchscreenDevice, TouchscreenCreationResult>(
      state_, detail::RuntimeConstructionToken{}, &RuntimeState::touchscreens,
      DeviceKind::touchscreen, options,
      [](detail::Backend& b, std::uint64_t id, const CreateTouchscreenOptions& o) {
        return b.create_touchscreen(id, o);
      });
}

TrackpadCreationResult Runtime::create_trackpad(const CreateTrackpadOptions& options) {
  return create_plain<Trackpad, detail::TrackpadDevice, TrackpadCreationResult>(
      state_, detail::RuntimeConstructionToken{}, &RuntimeState::trackpads, DeviceKind::trackpad,
      options, [](detail::Backend& b, std::uint64_t id, const CreateTrackpadOptions& o) {
        return b.create_trackpad(id, o);
      });
}

PenTabletCreationResult Runtime::create_pen_tablet(const CreatePenTabletOptions& options) {
  return create_plain<PenTablet, detail::PenTabletDevice, PenTabletCreationResult>(
      state_, detail::RuntimeConstructionToken{}, &RuntimeState::pen_tablets,
      DeviceKind::pen_tablet, options,
      [](detail::Backend& b, std::uint64_t id, const CreatePenTabletOptions& o) {
        return b.create_pen_tablet(id, o);
      });
}

GamepadCreationResult Runtime::create_gamepad(const DeviceProfile& profile) {
  return create_gamepad(CreateGamepadOptions{profile, {}});
}

KeyboardCreationResult Runtime::create_keyboard() {
  return create_keyboard(CreateKeyboardOptions{profiles::keyboard(), {}});
}

MouseCreationResult Runtime::create_mouse() {
  return create_mouse(CreateMouseOptions{profiles::mouse(), {}, {}, {}});
}

TouchscreenCreationResult Runtime::create_touchscreen() {
  return create_touchscreen(CreateTouchscreenOptions{profiles::touchscreen(), {}});
}

TrackpadCreationResult Runtime::create_trackpad() {
  return create_trackpad(CreateTrackpadOptions{profiles::trackpad(), {}});
}

PenTabletCreationResult Runtime::create_pen_tablet() {
  return create_pen_tablet(CreatePenTabletOptions{profiles::pen_tablet(), {}});
}

std::size_t Runtime::active_device_count() const {
  if (!state_) {
    return 0;
  }
  std::lock_guard lock(state_->mutex);
  return count_open(state_->gamepads) + count_open(state_->keyboards) + count_open(state_->mice) +
         count_open(state_->touchscreens) + count_open(state_->trackpads) +
         count_open(state_->pen_tablets);
}

void Runtime::close_all() {
  if (!state_) {
    return;
  }
  std::lock_guard lock(state_->mutex);
  close_each(state_->gamepads);
  close_each(state_->keyboards);
  close_each(state_->mice);
  close_each(state_->touchscreens);
  close_each(state_->trackpads);
  close_each(state_->pen_tablets);
}

} // namespace ovk
