#include "kp_input/platform/macos/backend.h"

#include "kp_input/platform/macos/trigger_effect.h"

#include <algorithm>
#include <cmath>

namespace kp_input::platform::macos::gamepad {

namespace kg = kp_input::gamepad;
namespace ev = gs_input::stream;
using handler::Level;

namespace {

void log(const handler::Logger& logger, Level level, std::string_view line) {
  if (logger) {
    logger(level, log_target, line);
  }
}

constexpr std::array<GCHapticsLocality, 4> motor_localities = {
    GCHapticsLocalityLeftHandle, GCHapticsLocalityRightHandle, GCHapticsLocalityLeftTrigger,
    GCHapticsLocalityRightTrigger};

} // namespace

std::unique_ptr<RumbleMotor> RumbleMotor::create(GCDeviceHaptics* haptics,
                                                 GCHapticsLocality locality,
                                                 const handler::Logger& logger) {
  if (!haptics) {
    return nullptr;
  }
  auto engine = haptics->createEngineWithLocality(locality);
  if (!engine) {
    return nullptr;
  }
  std::string error;
  if (!engine->startAndReturnError(&error)) {
    log(logger, Level::Warn, "Couldn't start haptics engine");
    return nullptr;
  }
  return std::unique_ptr<RumbleMotor>(new RumbleMotor(std::move(engine), logger));
}

RumbleMotor::~RumbleMotor() {
  std::string ignored;
  if (player_) {
    player_->cancelAndReturnError(&ignored);
  }
  engine_->stopWithCompletionHandler();
}

bool RumbleMotor::set_intensity(float x) {
  std::string error;
  if (x == 0) {
    if (player_ && playing_) {
      player_->stopAtTime(CHHapticTimeImmediate, &error);
    }
    playing_ = false;
    return true;
  }
  if (!player_) {
    auto pattern = CHHapticPattern::create(
        {CHHapticEvent{CHHapticEventTypeHapticContinuous,
                       {{CHHapticEventParameterIDHapticIntensity, 1.0f}}, 0,
                       GCHapticDurationInfinite}},
        &error);
    if (pattern) {
      player_ = engine_->createPlayerWithPattern(*pattern, &error);
    }
    if (!player_) {
      log(logger_, Level::Warn, "Couldn't create haptic pattern: " + error);
      return false;
    }
  }
  if (!player_->sendParameters({{CHHapticDynamicParameterIDHapticIntensityControl, x, 0}},
                               CHHapticTimeImmediate, &error)) {
    log(logger_, Level::Warn, "Couldn't update haptic player: " + error);
    return false;
  }
  if (!playing_) {
    player_->startAtTime(CHHapticTimeImmediate, &error);
    playing_ = true;
  }
  return true;
}

void DeviceState::make_motors() {
  if (motors_made) {
    return;
  }
  motors_made = true;
  for (std::size_t i = 0; i < 4; ++i) {
    motors[i] = RumbleMotor::create(controller->haptics(), motor_localities[i], logger);
  }
  if (!motors[0] || !motors[1]) { // half a body rumble is no rumble
    for (auto& m : motors) m.reset();
  }
}

void DeviceState::close() {
  for (auto& m : motors) m.reset();
  motors_made = false;
  controller->setPlayerIndex(GCControllerPlayerIndexUnset);
  if (controller->motion()) {
    controller->motion()->setSensorsActive(false);
  }
  open = false;
}

namespace {
bool two_motors(DeviceState& s, std::size_t first, std::uint16_t a, std::uint16_t b,
                std::uint32_t duration_ms, std::optional<Clock::time_point>& deadline) {
  s.make_motors();
  bool ok = false;
  if (s.motors[first] && s.motors[first + 1]) {
    const bool left = s.motors[first]->set_intensity(float(a) / 65535.0f);
    const bool right = s.motors[first + 1]->set_intensity(float(b) / 65535.0f);
    ok = left && right;
  }
  if ((a != 0 || b != 0) && duration_ms != 0) {
    deadline = s.clock() + std::chrono::milliseconds(duration_ms);
  } else {
    deadline.reset();
  }
  return ok;
}
} // namespace

bool GcDevice::rumble(std::uint16_t low, std::uint16_t high, std::uint32_t duration_ms) {
  return two_motors(*state_, 0, low, high, duration_ms, state_->body_deadline);
}

bool GcDevice::rumble_triggers(std::uint16_t left, std::uint16_t right, std::uint32_t duration_ms) {
  return two_motors(*state_, 2, left, right, duration_ms, state_->trigger_deadline);
}

bool GcDevice::set_led(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  GCDeviceLight* light = state_->controller->light();
  if (!light) {
    return false;
  }
  light->setColor(GCColor{float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f});
  return true;
}

bool GcDevice::set_sensor_enabled(bool gyro, bool enabled) {
  GCMotion* motion = state_->controller->motion();
  if (!motion) {
    return false;
  }
  (gyro ? state_->gyro_wanted : state_->accel_wanted) = enabled;
  motion->setSensorsActive(state_->gyro_wanted || state_->accel_wanted);
  return true;
}

void GcDevice::set_player_index(std::int32_t index) {
  state_->controller->setPlayerIndex(index >= 0 && index <= 3 ? GCControllerPlayerIndex(index)
                                                              : GCControllerPlayerIndexUnset);
}

namespace {
void apply(GCDualSenseAdaptiveTrigger& trigger, std::uint8_t type,
           const std::array<std::uint8_t, 10>& p, const handler::Logger& logger) {
  const TriggerMode m = decode_trigger_effect(type, p);
  if (m.unsupported) {
    log(logger, Level::Info, unsupported_line(type));
  }
  using K = TriggerMode::Kind;
  switch (m.kind) {
  case K::Off: trigger.setModeOff(); break;
  case K::FeedbackWithStartPosition: trigger.setModeFeedbackWithStartPosition(m.start, m.strength); break;
  case K::Weapon: trigger.setModeWeaponWithStartPosition(m.start, m.end, m.strength); break;
  case K::VibrationWithStartPosition:
    trigger.setModeVibrationWithStartPosition(m.start, m.amplitude, m.frequency);
    break;
  case K::FeedbackWithResistiveStrengths: trigger.setModeFeedbackWithResistiveStrengths(m.zones); break;
  case K::VibrationWithAmplitudes: trigger.setModeVibrationWithAmplitudes(m.zones, m.frequency); break;
  }
}
} // namespace

bool GcDevice::send_dualsense_effect(const kg::DualSenseEffect& effect) {
  GCDualSenseGamepad* ds = state_->dualsense;
  if (!ds) {
    return false;
  }
  if (effect.flags & right_trigger_effect) {
    apply(ds->rightAdaptiveTrigger(), effect.right_type, effect.right, state_->logger);
  }
  if (effect.flags & left_trigger_effect) {
    apply(ds->leftAdaptiveTrigger(), effect.left_type, effect.left, state_->logger);
  }
  return true;
}

Elements resolve_elements(GCExtendedGamepad& pad, std::uint8_t kind) {
  Elements e;
  auto& b = e.buttons;
  const bool joycon_single = kind == std::uint8_t(ControllerKind::JoyConLeft) ||
                             kind == std::uint8_t(ControllerKind::JoyConRight);
  b[0] = &pad.buttonA();
  b[1] = joycon_single ? &pad.buttonX() : &pad.buttonB();
  b[2] = joycon_single ? &pad.buttonB() : &pad.buttonX();
  b[3] = &pad.buttonY();
  b[4] = pad.buttonOptions();
  b[5] = kind == std::uint8_t(ControllerKind::JoyConPair) ? nullptr : pad.buttonHome();
  b[6] = &pad.buttonMenu();
  b[7] = pad.leftThumbstickButton();
  b[8] = pad.rightThumbstickButton();
  b[9] = &pad.leftShoulder();
  b[10] = &pad.rightShoulder();
  b[11] = &pad.dpadUp();
  b[12] = &pad.dpadDown();
  b[13] = &pad.dpadLeft();
  b[14] = &pad.dpadRight();
  if (auto* xbox = dynamic_cast<GCXboxGamepad*>(&pad)) {
    b[15] = xbox->buttonShare();
    b[16] = xbox->paddleButton1();
    b[17] = xbox->paddleButton3(); // the framework numbers the lower paddles the other way
    b[18] = xbox->paddleButton2();
    b[19] = xbox->paddleButton4();
  }
  if (auto* ds = dynamic_cast<GCDualSenseGamepad*>(&pad)) {
    e.dualsense = ds;
  }
  if (auto* shock = dynamic_cast<GCDualShockGamepad*>(&pad)) {
    b[20] = &shock->touchpadButton();
    e.touch = {&shock->touchpadPrimary(), &shock->touchpadSecondary()};
  }
  e.sticks[0] = &pad.leftThumbstickX();
  e.sticks[1] = &pad.leftThumbstickY();
  e.sticks[2] = &pad.rightThumbstickX();
  e.sticks[3] = &pad.rightThumbstickY();
  e.triggers[0] = &pad.leftTrigger();
  e.triggers[1] = &pad.rightTrigger();
  return e;
}

Snapshot snapshot(const GCController& controller, const Elements& e, bool motion_wanted) {
  Snapshot s;
  for (std::size_t i = 0; i < e.buttons.size(); ++i) {
    s.buttons[i] = e.buttons[i] && e.buttons[i]->isPressed();
  }
  s.axes[0] = std::int16_t(e.sticks[0]->value() * 32767.0f);
  s.axes[1] = std::int16_t(e.sticks[1]->value() * -32767.0f);
  s.axes[2] = std::int16_t(e.sticks[2]->value() * 32767.0f);
  s.axes[3] = std::int16_t(e.sticks[3]->value() * -32767.0f);
  s.axes[4] = std::int16_t(e.triggers[0]->value() * 32767.0f);
  s.axes[5] = std::int16_t(e.triggers[1]->value() * 32767.0f);
  for (std::size_t i = 0; i < std::min<std::size_t>(2, e.touch.size()); ++i) {
    const float x = e.touch[i]->x(), y = e.touch[i]->y();
    s.touch[i] = TouchPoint{x != 0 || y != 0, (x + 1) / 2, 1 - (y + 1) / 2, 1.0f};
  }
  if (GCMotion* m = controller.motion(); m && motion_wanted && m->sensorsActive()) {
    if (m->hasRotationRate()) {
      const auto r = m->rotationRate();
      s.gyro = std::array<float, 3>{float(r.x), float(r.z), float(-r.y)};
    }
    const auto a = m->acceleration();
    s.accel = std::array<float, 3>{float(a.x * -9.80665), float(a.y * -9.80665), float(a.z * -9.80665)};
  }
  if (GCDeviceBattery* b = controller.battery()) {
    BatteryState state = BatteryState::Unknown;
    switch (b->batteryState()) {
    case GCDeviceBatteryStateDischarging: state = BatteryState::Discharging; break;
    case GCDeviceBatteryStateCharging: state = BatteryState::Charging; break;
    case GCDeviceBatteryStateFull: state = BatteryState::Full; break;
    default: break;
    }
    s.battery = battery_snapshot(state, b->batteryLevel());
  }
  return s;
}

GameControllerBackend::GameControllerBackend(bool background_gamepad_input,
                                             std::function<void()> waker, handler::Logger logger)
    : queue_{std::make_shared<HotplugQueue>()},
      background_gamepad_input_{background_gamepad_input}, logger_{std::move(logger)} {
  GCController::setShouldMonitorBackgroundEvents(true);
  auto& center = NSNotificationCenter::defaultCenter();
  for (const bool connected : {true, false}) {
    observers_.push_back(center.addObserverForName(
        std::string{connected ? GCControllerDidConnectNotification
                              : GCControllerDidDisconnectNotification},
        [queue = queue_, waker, connected](const NSNotification& n) {
          if (n.object_type && *n.object_type == typeid(GCController)) {
            queue->push({connected, std::static_pointer_cast<GCController>(n.object)});
            if (waker) {
              waker();
            }
          }
        }));
  }
  initial_ = GCController::controllers();
}

GameControllerBackend::~GameControllerBackend() {
  for (auto token : observers_) {
    NSNotificationCenter::defaultCenter().removeObserver(token);
  }
  for (auto& pad : pads_) {
    if (pad.state->open) {
      pad.state->close();
    }
  }
}

std::size_t GameControllerBackend::attached_count() const {
  return std::size_t(std::count_if(initial_.begin(), initial_.end(), [](const GCControllerRef& c) {
    return c->extendedGamepad() != nullptr;
  }));
}

void GameControllerBackend::connect(handler::InputHandler& handler, handler::Platform& platform,
                                    const GCControllerRef& controller) {
  if (!controller || !controller->extendedGamepad() ||
      std::any_of(pads_.begin(), pads_.end(),
                  [&](const Pad& p) { return p.controller == controller; })) {
    return;
  }
  const ControllerKind kind = classify(controller->productCategory());
  const std::string display =
      controller->vendorName().empty() ? controller->productCategory() : controller->vendorName();
  Elements elements = resolve_elements(*controller->extendedGamepad(), std::uint8_t(kind));
  const auto identity = identify(kind, display, elements.buttons[16] != nullptr,
                                 elements.buttons[15] != nullptr);
  if (!identity) {
    return;
  }
  kg::GamepadInfo info;
  info.name = identity->name;
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < elements.buttons.size(); ++i) {
    info.buttons_present[i] = elements.buttons[i] != nullptr;
    mask |= info.buttons_present[i] ? 1u << i : 0;
  }
  info.guid = pad_guid(*identity, mask);
  info.vendor_id = identity->vendor_id;
  info.product_id = identity->product_id;
  if (GCDeviceHaptics* h = controller->haptics()) {
    const auto localities = h->supportedLocalities();
    info.rumble = localities.count(std::string{GCHapticsLocalityHandles}) != 0;
    info.trigger_rumble = localities.count(std::string{GCHapticsLocalityTriggers}) != 0;
  }
  info.accelerometer = controller->motion() != nullptr;
  info.gyroscope = controller->motion() && controller->motion()->hasRotationRate();
  info.light = controller->light() != nullptr;
  info.has_touchpad_press = elements.buttons[20] != nullptr;
  info.gamepad_kind = identity->gamepad_kind;
  info.touchpad_count = elements.touch.empty() ? 0 : 1;

  auto state = std::make_shared<DeviceState>();
  state->controller = controller;
  state->dualsense = elements.dualsense;
  state->logger = logger_;
  state->clock = clock_;
  controller->setPlayerIndex(GCControllerPlayerIndexUnset);
  Pad pad;
  pad.elements = std::move(elements);
  pad.controller = controller;
  pad.state = state;
  pad.device_id = next_device_id_++;
  pads_.push_back(std::move(pad));
  handler.handle_controller_device_added(platform, pads_.back().device_id, info,
                                         std::make_unique<GcDevice>(state));
}

void GameControllerBackend::poll(handler::InputHandler& handler, handler::Platform& platform) {
  if (!initial_connected_) {
    initial_connected_ = true;
    for (const auto& c : initial_) {
      connect(handler, platform, c);
    }
  }
  while (auto next = queue_->pop()) {
    const Hotplug& h = *next;
    if (h.connected) {
      connect(handler, platform, h.controller);
      continue;
    }
    auto it = std::find_if(pads_.begin(), pads_.end(),
                           [&](const Pad& p) { return p.controller == h.controller; });
    if (it != pads_.end()) {
      const std::int32_t id = it->device_id;
      auto state = it->state;
      pads_.erase(it);
      handler.handle_controller_device_removed(platform, id);
      state->close();
    }
  }
  for (auto& pad : pads_) {
    poll_pad(handler, platform, pad);
  }
}

void GameControllerBackend::poll_pad(handler::InputHandler& handler, handler::Platform& platform,
                                     Pad& pad) {
  const bool allowed = platform.has_focus || background_gamepad_input_;
  DeviceState& st = *pad.state;
  const Snapshot s = snapshot(*pad.controller, pad.elements, st.accel_wanted || st.gyro_wanted);
  kg::GamepadSlot* slot = handler.slot_for_device(pad.device_id);
  const std::uint8_t number = slot ? std::uint8_t(slot->controller_number) : 0;

  std::vector<std::pair<std::uint8_t, std::int16_t>> updates;
  for (std::uint8_t i = 0; i < 6; ++i) {
    const std::int16_t was = pad.axes[i], now = s.axes[i];
    if (pad.resync) {
      pad.axes[i] = now;
      if (now != 0) updates.emplace_back(i, now);
      continue;
    }
    if (now == was) continue;
    // Unfocused, a pad may only let go: a move toward zero that does not cross it.
    const bool toward_zero = now == 0 || (now > 0 && now < was) || (now < 0 && now > was);
    if (allowed || toward_zero) {
      pad.axes[i] = now;
      updates.emplace_back(i, now);
    }
  }
  pad.resync = false;
  if (!updates.empty()) {
    handler.handle_controller_axis_event(platform, pad.device_id, updates);
  }

  for (std::uint32_t i = 0; i < kg::button_count; ++i) {
    if (s.buttons[i] == pad.buttons[i] || (s.buttons[i] && !allowed)) {
      continue;
    }
    pad.buttons[i] = s.buttons[i];
    handler.handle_controller_button_event(platform, pad.device_id, i, s.buttons[i]);
  }

  for (std::uint32_t f = 0; f < 2; ++f) {
    TouchPoint& was = pad.touch[f];
    const TouchPoint& now = s.touch[f];
    auto send = [&](std::uint8_t type, const TouchPoint& p) {
      platform.send(ev::GamepadTouchEvent{number, type, 0, f, p.x, p.y, p.pressure});
    };
    if (was.active && now.active) {
      if ((now.x != was.x || now.y != was.y || now.pressure != was.pressure) && allowed) {
        send(3, now);
        was = now;
      }
    } else if (was.active) {
      send(2, TouchPoint{false, was.x, was.y, 0});
      was = TouchPoint{};
    } else if (now.active && allowed) {
      send(1, now);
      was = now;
    }
  }

  if (allowed && slot) {
    const std::uint32_t t = handler.now_ms();
    auto motion = [&](const std::optional<std::array<float, 3>>& v, std::uint8_t type,
                      std::uint32_t interval, float (&last)[3], std::uint32_t& last_at, float scale) {
      if (!v || interval == 0 || t - last_at < interval) return;
      const float x = (*v)[0] * scale, y = (*v)[1] * scale, z = (*v)[2] * scale;
      if (x == last[0] && y == last[1] && z == last[2]) return;
      platform.send(ev::GamepadMotionEvent{number, type, x, y, z});
      last[0] = x;
      last[1] = y;
      last[2] = z;
      last_at = t;
    };
    motion(s.accel, 1, slot->accel_interval, slot->last_accel, slot->last_accel_at, 1.0f);
    motion(s.gyro, 2, slot->gyro_interval, slot->last_gyro, slot->last_gyro_at, 57.29578f);
  }

  if (!s.battery) {
    pad.battery.reset();
  } else {
    const auto& b = *s.battery;
    const bool changed = !pad.battery_reported || !pad.battery || pad.battery->state != b.state ||
                         pad.battery->level_valid != b.level_valid ||
                         (b.level_valid && pad.battery->level != b.level);
    if (changed) {
      pad.battery = b;
      pad.battery_reported = true;
      const auto r = battery_report(b);
      platform.send(ev::GamepadBatteryEvent{number, r.state, r.percentage});
    }
  }

  const auto now = st.clock();
  if (st.body_deadline && *st.body_deadline <= now) {
    st.body_deadline.reset();
    if (st.motors[0]) st.motors[0]->set_intensity(0);
    if (st.motors[1]) st.motors[1]->set_intensity(0);
  }
  if (st.trigger_deadline && *st.trigger_deadline <= now) {
    st.trigger_deadline.reset();
    if (st.motors[2]) st.motors[2]->set_intensity(0);
    if (st.motors[3]) st.motors[3]->set_intensity(0);
  }
}

} // namespace kp_input::platform::macos::gamepad
