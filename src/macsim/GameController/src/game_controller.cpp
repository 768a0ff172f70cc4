// Controllers come and go with SDL's controller events, seen through an event watch on the
// thread that pumps SDL's events; elements read SDL's state as of that pump.
#include "GameController/GameController.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

namespace {

struct registry_t {
  std::mutex mutex;
  std::vector<GCControllerRef> connected;
  bool watching = false;
};

registry_t& registry() {
  static registry_t r;
  return r;
}

void post(std::string_view name, const GCControllerRef& controller) {
  NSNotification n;
  n.name = std::string{name};
  n.object = controller;
  n.object_type = &typeid(GCController);
  NSNotificationCenter::defaultCenter().postNotification(n);
}

int on_sdl_event(void*, SDL_Event* event) {
  if (event->type == SDL_CONTROLLERDEVICEADDED) {
    if (auto c = GCController::macsim_open(event->cdevice.which)) {
      post(GCControllerDidConnectNotification, c);
    }
  } else if (event->type == SDL_CONTROLLERDEVICEREMOVED) {
    GCControllerRef gone;
    {
      auto& r = registry();
      std::lock_guard lg{r.mutex};
      auto it = std::find_if(r.connected.begin(), r.connected.end(), [&](const GCControllerRef& c) {
        return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c->sdlController())) ==
               event->cdevice.which;
      });
      if (it != r.connected.end()) {
        gone = *it;
        r.connected.erase(it);
      }
    }
    if (gone) {
      gone->macsim_disconnect();
      post(GCControllerDidDisconnectNotification, gone);
    }
  }
  return 1;
}

// Starts watching SDL once: the controllers present now connect without a notification, as
// those attached before the program started do.
void ensure_watching() {
  auto& r = registry();
  {
    std::lock_guard lg{r.mutex};
    if (r.watching) {
      return;
    }
    r.watching = true;
  }
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR);
  SDL_AddEventWatch(&on_sdl_event, nullptr);
  for (int i = 0; i < SDL_NumJoysticks(); ++i) {
    if (SDL_IsGameController(i)) {
      GCController::macsim_open(i);
    }
  }
}

SDL_GameController* sdl_of(const GCController* c) { return c ? c->sdlController() : nullptr; }

// The framework keeps element values current by itself; the stand-in brings SDL's devices up
// to date when a value is read and the last update is older than a millisecond (a pad polled
// every few milliseconds then reads what the device holds, not what the last event pump
// saw). Controllers found or lost by the update connect and disconnect on the reading thread.
SDL_GameController* fresh(const GCController* c) {
  using clock = std::chrono::steady_clock;
  static std::atomic<clock::rep> last{0};
  const auto now = clock::now().time_since_epoch().count();
  auto seen = last.load();
  if (now - seen >= std::chrono::duration_cast<clock::duration>(std::chrono::milliseconds(1)).count() &&
      last.compare_exchange_strong(seen, now)) {
    SDL_JoystickUpdate();
  }
  return sdl_of(c);
}

} // namespace

std::string macsim_GCProductCategory(int type) {
  switch (type) {
  case SDL_CONTROLLER_TYPE_XBOX360:
  case SDL_CONTROLLER_TYPE_XBOXONE: return "Xbox One";
  case SDL_CONTROLLER_TYPE_PS4: return "DualShock 4";
  case SDL_CONTROLLER_TYPE_PS5: return "DualSense";
  case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO: return "Switch Pro Controller";
  case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR: return "Nintendo Switch Joy-Con (L/R)";
  case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT: return "Nintendo Switch Joy-Con (L)";
  case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT: return "Nintendo Switch Joy-Con (R)";
  default: return "Gamepad";
  }
}

float GCControllerButtonInput::value() const {
  SDL_GameController* c = fresh(owner_);
  if (!c) {
    return 0;
  }
  if (axis_ >= 0) {
    return std::max(0.0f, float(SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(axis_))) / 32767.0f);
  }
  return SDL_GameControllerGetButton(c, SDL_GameControllerButton(button_)) ? 1.0f : 0.0f;
}

bool GCControllerButtonInput::isPressed() const { return value() > (axis_ >= 0 ? 0.1f : 0.5f); }

float GCControllerAxisInput::value() const {
  SDL_GameController* c = fresh(owner_);
  if (!c) {
    return 0;
  }
  const float v = float(SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(axis_))) / 32767.0f;
  return std::clamp(v * sign_, -1.0f, 1.0f);
}

GCExtendedGamepad::GCExtendedGamepad(GCController* o)
    : owner_{o}, a_{o, SDL_CONTROLLER_BUTTON_A, -1}, b_{o, SDL_CONTROLLER_BUTTON_B, -1},
      x_{o, SDL_CONTROLLER_BUTTON_X, -1}, y_{o, SDL_CONTROLLER_BUTTON_Y, -1},
      options_{o, SDL_CONTROLLER_BUTTON_BACK, -1}, home_{o, SDL_CONTROLLER_BUTTON_GUIDE, -1},
      menu_{o, SDL_CONTROLLER_BUTTON_START, -1},
      left_stick_button_{o, SDL_CONTROLLER_BUTTON_LEFTSTICK, -1},
      right_stick_button_{o, SDL_CONTROLLER_BUTTON_RIGHTSTICK, -1},
      left_shoulder_{o, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, -1},
      right_shoulder_{o, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, -1},
      left_trigger_{o, -1, SDL_CONTROLLER_AXIS_TRIGGERLEFT},
      right_trigger_{o, -1, SDL_CONTROLLER_AXIS_TRIGGERRIGHT},
      up_{o, SDL_CONTROLLER_BUTTON_DPAD_UP, -1}, down_{o, SDL_CONTROLLER_BUTTON_DPAD_DOWN, -1},
      left_{o, SDL_CONTROLLER_BUTTON_DPAD_LEFT, -1}, right_{o, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, -1},
      lx_{o, SDL_CONTROLLER_AXIS_LEFTX, 1}, ly_{o, SDL_CONTROLLER_AXIS_LEFTY, -1},
      rx_{o, SDL_CONTROLLER_AXIS_RIGHTX, 1}, ry_{o, SDL_CONTROLLER_AXIS_RIGHTY, -1} {}

const GCControllerButtonInput* GCExtendedGamepad::optional(const GCControllerButtonInput& b) const {
  SDL_GameController* c = sdl_of(owner_);
  const int button = b.macsim_button();
  return c && button >= 0 && SDL_GameControllerHasButton(c, SDL_GameControllerButton(button))
             ? &b
             : nullptr;
}

GCXboxGamepad::GCXboxGamepad(GCController* o)
    : GCExtendedGamepad{o}, share_{o, SDL_CONTROLLER_BUTTON_MISC1, -1},
      paddles_{GCControllerButtonInput{o, SDL_CONTROLLER_BUTTON_PADDLE1, -1},
               GCControllerButtonInput{o, SDL_CONTROLLER_BUTTON_PADDLE2, -1},
               GCControllerButtonInput{o, SDL_CONTROLLER_BUTTON_PADDLE3, -1},
               GCControllerButtonInput{o, SDL_CONTROLLER_BUTTON_PADDLE4, -1}} {}

GCDualShockGamepad::GCDualShockGamepad(GCController* o)
    : GCExtendedGamepad{o}, touchpad_button_{o, SDL_CONTROLLER_BUTTON_TOUCHPAD, -1},
      primary_{o, 0}, secondary_{o, 1} {}

GCDualSenseGamepad::GCDualSenseGamepad(GCController* o)
    : GCDualShockGamepad{o}, left_adaptive_{o, SDL_CONTROLLER_AXIS_TRIGGERLEFT, false},
      right_adaptive_{o, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, true} {}

namespace {
// SDL's finger position (0..1, down-positive) on the framework's -1..1 up-positive surface.
float touch(const GCController* owner, int finger, bool y_axis) {
  SDL_GameController* c = fresh(owner);
  Uint8 down = 0;
  float x = 0, y = 0, pressure = 0;
  if (!c || SDL_GameControllerGetNumTouchpads(c) < 1 ||
      SDL_GameControllerGetTouchpadFinger(c, 0, finger, &down, &x, &y, &pressure) != 0 || !down) {
    return 0;
  }
  return y_axis ? 1.0f - 2.0f * y : 2.0f * x - 1.0f;
}
} // namespace

float GCTouchSurface::x() const { return touch(owner_, finger_, false); }
float GCTouchSurface::y() const { return touch(owner_, finger_, true); }

namespace {
std::uint8_t unit_byte(float v) { return std::uint8_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }
std::uint8_t zone_level(float v) { // 1..8 eighths as 0..7
  return std::uint8_t(std::clamp(std::lround(v * 8.0f) - 1, 0L, 7L));
}
void pack_zones(const std::array<float, 10>& zones, std::array<std::uint8_t, 10>& p) {
  std::uint16_t mask = 0;
  std::uint32_t word = 0;
  for (unsigned i = 0; i < 10; ++i) {
    if (zones[i] > 0) {
      mask |= std::uint16_t(1u << i);
      word |= std::uint32_t(zone_level(zones[i])) << (3 * i);
    }
  }
  p[0] = std::uint8_t(mask);
  p[1] = std::uint8_t(mask >> 8);
  for (unsigned i = 0; i < 4; ++i) {
    p[2 + i] = std::uint8_t(word >> (8 * i));
  }
}
} // namespace

// The device's own effect report: a flags byte per trigger, then each trigger's mode byte
// and ten parameter bytes, as the pad's output report lays them out.
void GCDualSenseAdaptiveTrigger::send(std::uint8_t mode, const std::array<std::uint8_t, 10>& p) {
  SDL_GameController* c = sdl_of(owner_);
  if (!c) {
    return;
  }
  std::array<std::uint8_t, 47> report{};
  report[0] = right_ ? 0x04 : 0x08;
  const std::size_t at = right_ ? 10 : 21;
  report[at] = mode;
  std::copy(p.begin(), p.end(), report.begin() + std::ptrdiff_t(at + 1));
  SDL_GameControllerSendEffect(c, report.data(), int(report.size()));
}

void GCDualSenseAdaptiveTrigger::setModeOff() { send(0x05, {}); }

void GCDualSenseAdaptiveTrigger::setModeFeedbackWithStartPosition(float start, float strength) {
  send(0x01, {unit_byte(start), unit_byte(strength)});
}

void GCDualSenseAdaptiveTrigger::setModeWeaponWithStartPosition(float start, float end,
                                                                float strength) {
  send(0x02, {unit_byte(start), unit_byte(end), unit_byte(strength)});
}

void GCDualSenseAdaptiveTrigger::setModeVibrationWithStartPosition(float start, float amplitude,
                                                                   float frequency) {
  send(0x06, {unit_byte(frequency), unit_byte(amplitude), unit_byte(start)});
}

void GCDualSenseAdaptiveTrigger::setModeFeedbackWithResistiveStrengths(
    const std::array<float, 10>& strengths) {
  std::array<std::uint8_t, 10> p{};
  pack_zones(strengths, p);
  send(0x21, p);
}

void GCDualSenseAdaptiveTrigger::setModeVibrationWithAmplitudes(
    const std::array<float, 10>& amplitudes, float frequency) {
  std::array<std::uint8_t, 10> p{};
  pack_zones(amplitudes, p);
  p[8] = unit_byte(frequency);
  send(0x26, p);
}

void GCDeviceLight::setColor(GCColor color) {
  color_ = color;
  if (SDL_GameController* c = sdl_of(owner_)) {
    SDL_GameControllerSetLED(c, unit_byte(color.red), unit_byte(color.green), unit_byte(color.blue));
  }
}

bool GCMotion::hasRotationRate() const {
  SDL_GameController* c = sdl_of(owner_);
  return c && SDL_GameControllerHasSensor(c, SDL_SENSOR_GYRO);
}

void GCMotion::setSensorsActive(bool active) {
  active_ = active;
  if (SDL_GameController* c = sdl_of(owner_)) {
    for (SDL_SensorType t : {SDL_SENSOR_ACCEL, SDL_SENSOR_GYRO}) {
      if (SDL_GameControllerHasSensor(c, t)) {
        SDL_GameControllerSetSensorEnabled(c, t, active ? SDL_TRUE : SDL_FALSE);
      }
    }
  }
}

GCAcceleration GCMotion::acceleration() const {
  float d[3] = {0, 0, 0};
  if (SDL_GameController* c = fresh(owner_); c && active_) {
    SDL_GameControllerGetSensorData(c, SDL_SENSOR_ACCEL, d, 3);
  }
  return GCAcceleration{d[0] / SDL_STANDARD_GRAVITY, d[1] / SDL_STANDARD_GRAVITY,
                        d[2] / SDL_STANDARD_GRAVITY};
}

GCRotationRate GCMotion::rotationRate() const {
  float d[3] = {0, 0, 0};
  if (SDL_GameController* c = fresh(owner_); c && active_) {
    SDL_GameControllerGetSensorData(c, SDL_SENSOR_GYRO, d, 3);
  }
  return GCRotationRate{d[0], d[1], d[2]};
}

float GCDeviceBattery::batteryLevel() const {
  SDL_GameController* c = sdl_of(owner_);
  switch (c ? SDL_JoystickCurrentPowerLevel(SDL_GameControllerGetJoystick(c)) : SDL_JOYSTICK_POWER_UNKNOWN) {
  case SDL_JOYSTICK_POWER_EMPTY: return 0.05f;
  case SDL_JOYSTICK_POWER_LOW: return 0.20f;
  case SDL_JOYSTICK_POWER_MEDIUM: return 0.70f;
  case SDL_JOYSTICK_POWER_FULL: return 1.0f;
  default: return 0;
  }
}

GCDeviceBatteryState GCDeviceBattery::batteryState() const {
  SDL_GameController* c = sdl_of(owner_);
  switch (c ? SDL_JoystickCurrentPowerLevel(SDL_GameControllerGetJoystick(c)) : SDL_JOYSTICK_POWER_UNKNOWN) {
  case SDL_JOYSTICK_POWER_EMPTY:
  case SDL_JOYSTICK_POWER_LOW:
  case SDL_JOYSTICK_POWER_MEDIUM:
  case SDL_JOYSTICK_POWER_FULL: return GCDeviceBatteryStateDischarging;
  case SDL_JOYSTICK_POWER_WIRED: return GCDeviceBatteryStateCharging;
  default: return GCDeviceBatteryStateUnknown;
  }
}

std::set<std::string> GCDeviceHaptics::supportedLocalities() const {
  std::set<std::string> out;
  if (handles_) {
    for (auto l : {GCHapticsLocalityDefault, GCHapticsLocalityAll, GCHapticsLocalityHandles,
                   GCHapticsLocalityLeftHandle, GCHapticsLocalityRightHandle}) {
      out.emplace(l);
    }
  }
  if (triggers_) {
    for (auto l : {GCHapticsLocalityTriggers, GCHapticsLocalityLeftTrigger,
                   GCHapticsLocalityRightTrigger}) {
      out.emplace(l);
    }
  }
  return out;
}

bool GCDeviceHaptics::macsim_set(unsigned motor_mask, float intensity) {
  SDL_GameController* c = sdl_of(owner_);
  if (!c) {
    return false;
  }
  for (unsigned m = 0; m < 4; ++m) {
    if (motor_mask & (1u << m)) {
      levels_[m] = std::clamp(intensity, 0.0f, 1.0f);
    }
  }
  auto level = [this](unsigned m) { return Uint16(std::lround(levels_[m] * 65535.0f)); };
  constexpr Uint32 longest_ms = 0xFFFF;
  if (motor_mask & 3u) {
    SDL_GameControllerRumble(c, level(0), level(1), longest_ms);
  }
  if (motor_mask & 12u) {
    SDL_GameControllerRumbleTriggers(c, level(2), level(3), longest_ms);
  }
  return true;
}

namespace {
class motor_t final : public macsim_haptic_actuator_t {
public:
  motor_t(std::weak_ptr<GCController> controller, unsigned mask)
      : controller_{std::move(controller)}, mask_{mask} {}
  bool set_intensity(float intensity) override {
    auto c = controller_.lock();
    return c && c->connected() && c->haptics() && c->haptics()->macsim_set(mask_, intensity);
  }

private:
  std::weak_ptr<GCController> controller_;
  unsigned mask_;
};
} // namespace

CHHapticEngineRef GCDeviceHaptics::createEngineWithLocality(GCHapticsLocality locality) {
  unsigned mask = 0;
  if (handles_) {
    if (locality == GCHapticsLocalityLeftHandle) mask = 1;
    else if (locality == GCHapticsLocalityRightHandle) mask = 2;
    else if (locality == GCHapticsLocalityHandles || locality == GCHapticsLocalityDefault ||
             locality == GCHapticsLocalityAll) mask = 3;
  }
  if (triggers_) {
    if (locality == GCHapticsLocalityLeftTrigger) mask = 4;
    else if (locality == GCHapticsLocalityRightTrigger) mask = 8;
    else if (locality == GCHapticsLocalityTriggers) mask = 12;
  }
  if (mask == 0 || !owner_) {
    return nullptr;
  }
  return std::make_shared<CHHapticEngine>(
      std::make_shared<motor_t>(owner_->weak_from_this(), mask));
}

GCController::~GCController() { macsim_close(); }

std::vector<GCControllerRef> GCController::controllers() {
  ensure_watching();
  auto& r = registry();
  std::lock_guard lg{r.mutex};
  return r.connected;
}

void GCController::setShouldMonitorBackgroundEvents(bool) { ensure_watching(); }

void GCController::setPlayerIndex(GCControllerPlayerIndex index) {
  player_index_ = index;
  if (sdlController()) {
    SDL_GameControllerSetPlayerIndex(sdlController(), int(index));
  }
}

GCControllerRef GCController::macsim_open(int device_index) {
  SDL_GameController* sdl = SDL_GameControllerOpen(device_index);
  if (!sdl) {
    return nullptr;
  }
  auto& r = registry();
  {
    std::lock_guard lg{r.mutex};
    for (const auto& c : r.connected) {
      if (c->sdl_ == sdl) { // SDL hands out the same controller again: already here
        SDL_GameControllerClose(sdl);
        return nullptr;
      }
    }
  }
  auto c = GCControllerRef(new GCController);
  c->sdl_ = sdl;
  const char* name = SDL_GameControllerName(sdl);
  c->vendor_name_ = name ? name : "";
  const SDL_GameControllerType type = SDL_GameControllerGetType(sdl);
  c->product_category_ = macsim_GCProductCategory(type);
  GCController* raw = c.get();
  switch (type) {
  case SDL_CONTROLLER_TYPE_XBOX360:
  case SDL_CONTROLLER_TYPE_XBOXONE: c->gamepad_ = std::make_unique<GCXboxGamepad>(raw); break;
  case SDL_CONTROLLER_TYPE_PS4: c->gamepad_ = std::make_unique<GCDualShockGamepad>(raw); break;
  case SDL_CONTROLLER_TYPE_PS5: c->gamepad_ = std::make_unique<GCDualSenseGamepad>(raw); break;
  default: c->gamepad_ = std::make_unique<GCExtendedGamepad>(raw); break;
  }
  if (SDL_GameControllerHasLED(sdl)) {
    c->light_ = std::make_unique<GCDeviceLight>(raw);
  }
  const bool rumble = SDL_GameControllerHasRumble(sdl);
  const bool trigger_rumble = SDL_GameControllerHasRumbleTriggers(sdl);
  if (rumble || trigger_rumble) {
    c->haptics_ = std::make_unique<GCDeviceHaptics>(raw, rumble, trigger_rumble);
  }
  if (SDL_GameControllerHasSensor(sdl, SDL_SENSOR_ACCEL)) {
    c->motion_ = std::make_unique<GCMotion>(raw);
  }
  if (SDL_JoystickCurrentPowerLevel(SDL_GameControllerGetJoystick(sdl)) != SDL_JOYSTICK_POWER_UNKNOWN) {
    c->battery_ = std::make_unique<GCDeviceBattery>(raw);
  }
  SDL_GameControllerSetPlayerIndex(sdl, -1);
  std::lock_guard lg{r.mutex};
  r.connected.push_back(c);
  return c;
}

void GCController::macsim_close() {
  // After SDL_Quit the controller is already freed with the rest of SDL.
  if (sdl_ && SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
    SDL_GameControllerClose(sdl_);
  }
  sdl_ = nullptr;
}
