#include "ovk/gamepad_adapter.h"

#include "ovk/runtime.h"

namespace ovk {
namespace {

OperationStatus no_gamepad() {
  return OperationStatus::failure(ErrorCode::closed, "gamepad adapter has no owned gamepad");
}

bool has_misc_button(GamepadProfileKind kind) {
  switch (kind) {
  case GamepadProfileKind::generic:
  case GamepadProfileKind::xbox_series:
  case GamepadProfileKind::dualsense:
  case GamepadProfileKind::switch_pro:
    return true;
  default:
    return false;
  }
}

} // namespace

GamepadProfileSupport gamepad_profile_support(const DeviceProfile& profile) {
  GamepadProfileSupport s;
  if (profile.kind != DeviceKind::gamepad) {
    return s;
  }
  s.rumble = profile.rumble;
  s.trigger_rumble = profile.trigger_rumble;
  s.lights = profile.lights;
  s.adaptive_triggers = profile.adaptive_triggers;
  s.motion = profile.motion;
  s.touchpad = profile.touchpad;
  s.battery = profile.battery;
  s.misc_button = has_misc_button(profile.gamepad_kind);
  s.touchpad_button = profile.touchpad;
  s.player_lights = profile.player_lights;
  return s;
}

bool supports_gamepad_button(const DeviceProfile& profile, GamepadButton button) {
  if (profile.kind != DeviceKind::gamepad) {
    return false;
  }
  const auto value = static_cast<unsigned>(button);
  if (value <= static_cast<unsigned>(GamepadButton::dpad_right)) {
    return true;
  }
  if (button == GamepadButton::misc) {
    return has_misc_button(profile.gamepad_kind);
  }
  if (button == GamepadButton::touchpad_click) {
    return profile.touchpad;
  }
  return false;
}

bool supports_gamepad_output(const DeviceProfile& profile, GamepadOutputKind kind) {
  if (profile.kind != DeviceKind::gamepad) {
    return false;
  }
  switch (kind) {
  case GamepadOutputKind::rumble:
    return profile.rumble;
  case GamepadOutputKind::light:
    return profile.lights;
  case GamepadOutputKind::adaptive_triggers:
    return profile.adaptive_triggers;
  case GamepadOutputKind::raw:
    return profile.output_report_size != 0;
  case GamepadOutputKind::trigger_rumble:
    return profile.trigger_rumble;
  case GamepadOutputKind::player_lights:
    return profile.player_lights;
  }
  return false;
}

GamepadAdapterCreationResult GamepadStateAdapter::create(Runtime& runtime,
                                                         const CreateGamepadOptions& options) {
  GamepadCreationResult made = runtime.create_gamepad(options);
  if (!made.status.ok() || !made.gamepad) {
    return {std::move(made.status), nullptr};
  }
  auto adapter = std::make_unique<GamepadStateAdapter>(std::move(made.gamepad));
  OperationStatus status = adapter->submit();
  if (!status.ok()) {
    (void)adapter->close();
    return {std::move(status), nullptr};
  }
  return {OperationStatus::success(), std::move(adapter)};
}

GamepadStateAdapter::GamepadStateAdapter(std::unique_ptr<Gamepad> gamepad)
    : gamepad_{std::move(gamepad)} {
  if (gamepad_) {
    support_ = gamepad_profile_support(gamepad_->profile());
  }
}

GamepadStateAdapter::~GamepadStateAdapter() {
  if (gamepad_) {
    (void)gamepad_->close();
  }
}

GamepadStateAdapter& GamepadStateAdapter::operator=(GamepadStateAdapter&& other) noexcept {
  if (this != &other) {
    gamepad_.reset(); // its handle closes the device
    gamepad_ = std::move(other.gamepad_);
    state_ = std::move(other.state_);
    support_ = other.support_;
  }
  return *this;
}

bool GamepadStateAdapter::is_open() const {
  return gamepad_ && gamepad_->is_open();
}

OperationStatus GamepadStateAdapter::submit() {
  if (!gamepad_) {
    return no_gamepad();
  }
  return gamepad_->submit(state_);
}

OperationStatus GamepadStateAdapter::close() {
  if (!gamepad_) {
    return no_gamepad();
  }
  return gamepad_->close();
}

OperationStatus GamepadStateAdapter::set_state(const GamepadState& state) {
  state_ = state;
  return submit();
}

OperationStatus GamepadStateAdapter::set_left_stick(Stick stick) {
  state_.left_stick = stick;
  return submit();
}

OperationStatus GamepadStateAdapter::set_right_stick(Stick stick) {
  state_.right_stick = stick;
  return submit();
}

OperationStatus GamepadStateAdapter::set_left_trigger(float value) {
  state_.left_trigger = value;
  return submit();
}

OperationStatus GamepadStateAdapter::set_right_trigger(float value) {
  state_.right_trigger = value;
  return submit();
}

OperationStatus GamepadStateAdapter::check_motion() const {
  if (!gamepad_) {
    return no_gamepad();
  }
  if (!support_.motion) {
    return OperationStatus::failure(ErrorCode::unsupported,
                                    "selected gamepad profile cannot expose motion sensor input");
  }
  return OperationStatus::success();
}

OperationStatus GamepadStateAdapter::check_battery() const {
  if (!gamepad_) {
    return no_gamepad();
  }
  if (!support_.battery) {
    return OperationStatus::failure(ErrorCode::unsupported,
                                    "selected gamepad profile cannot expose battery input");
  }
  return OperationStatus::success();
}

OperationStatus GamepadStateAdapter::check_touchpad(std::size_t index) const {
  if (!gamepad_) {
    return no_gamepad();
  }
  if (!support_.touchpad) {
    return OperationStatus::failure(ErrorCode::unsupported,
                                    "selected gamepad profile cannot expose touchpad input");
  }
  if (index >= state_.touchpad.size()) {
    return OperationStatus::failure(ErrorCode::invalid_argument,
                                    "touchpad contact index is out of range");
  }
  return OperationStatus::success();
}

OperationStatus GamepadStateAdapter::set_button(GamepadButton button, bool pressed) {
  if (!gamepad_) {
    return no_gamepad();
  }
  if (!supports_gamepad_button(gamepad_->profile(), button)) {
    return OperationStatus::failure(ErrorCode::unsupported,
                                    "selected gamepad profile cannot expose the requested button");
  }
  state_.buttons.set(button, pressed);
  return submit();
}

OperationStatus GamepadStateAdapter::set_acceleration(std::optional<Vector3> acceleration) {
  if (OperationStatus status = check_motion(); !status.ok()) {
    return status;
  }
  state_.acceleration = acceleration;
  return submit();
}

OperationStatus GamepadStateAdapter::set_gyroscope(std::optional<Vector3> gyroscope) {
  if (OperationStatus status = check_motion(); !status.ok()) {
    return status;
  }
  state_.gyroscope = gyroscope;
  return submit();
}

OperationStatus GamepadStateAdapter::set_motion(Vector3 acceleration, Vector3 gyroscope) {
  if (OperationStatus status = check_motion(); !status.ok()) {
    return status;
  }
  state_.acceleration = acceleration;
  state_.gyroscope = gyroscope;
  return submit();
}

OperationStatus GamepadStateAdapter::clear_motion() {
  if (OperationStatus status = check_motion(); !status.ok()) {
    return status;
  }
  state_.acceleration.reset();
  state_.gyroscope.reset();
  return submit();
}

OperationStatus GamepadStateAdapter::set_battery(GamepadBattery battery) {
  if (OperationStatus status = check_battery(); !status.ok()) {
    return status;
  }
  state_.battery = battery;
  return submit();
}

OperationStatus GamepadStateAdapter::clear_battery() {
  if (OperationStatus status = check_battery(); !status.ok()) {
    return status;
  }
  state_.battery.reset();
  return submit();
}

OperationStatus GamepadStateAdapter::set_touchpad_contact(std::size_t index,
                                                          GamepadTouchContact contact) {
  if (OperationStatus status = check_touchpad(index); !status.ok()) {
    return status;
  }
  state_.touchpad[index] = contact;
  return submit();
}

OperationStatus GamepadStateAdapter::clear_touchpad_contact(std::size_t index) {
  if (OperationStatus status = check_touchpad(index); !status.ok()) {
    return status;
  }
  state_.touchpad[index] = GamepadTouchContact{};
  return submit();
}

void GamepadStateAdapter::set_output_callback(GamepadOutputCallback callback) {
  if (gamepad_) {
    gamepad_->set_output_callback(std::move(callback));
  }
}

OperationStatus GamepadStateAdapter::dispatch_output(GamepadOutput output) {
  if (!gamepad_) {
    return no_gamepad();
  }
  return gamepad_->dispatch_output(std::move(output));
}

} // namespace ovk
