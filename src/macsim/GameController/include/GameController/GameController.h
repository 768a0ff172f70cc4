#pragma once
// GameController stand-in on SDL2's game controllers. SDL's device updates drive it:
// controllers connect and disconnect here, with GCControllerDidConnectNotification and
// GCControllerDidDisconnectNotification posted to the default notification center, on the
// thread whose update found them (an event pump, such as the windows' GL worker, or a read
// of an element value). Reading a value first brings SDL's devices up to date when the last
// update is older than a millisecond, so values are current as the framework's are. The
// product category comes from SDL's controller type; the light,
// haptics (rumble and trigger rumble), motion (where SDL has sensors) and DualSense
// adaptive triggers (SDL's effect call) exist when the device offers them.

#include <CoreHaptics/CoreHaptics.h>
#include <Foundation/NSNotificationCenter.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct _SDL_GameController;

inline constexpr std::string_view GCControllerDidConnectNotification =
    "GCControllerDidConnectNotification";
inline constexpr std::string_view GCControllerDidDisconnectNotification =
    "GCControllerDidDisconnectNotification";

enum GCControllerPlayerIndex : long {
  GCControllerPlayerIndexUnset = -1,
  GCControllerPlayerIndex1 = 0,
  GCControllerPlayerIndex2 = 1,
  GCControllerPlayerIndex3 = 2,
  GCControllerPlayerIndex4 = 3,
};

class GCController;
using GCControllerRef = std::shared_ptr<GCController>;

// A button or trigger: SDL button (pressed 0/1) or trigger axis (0..1).
class GCControllerButtonInput {
public:
  GCControllerButtonInput(GCController* owner, int button, int axis)
      : owner_{owner}, button_{button}, axis_{axis} {}
  virtual ~GCControllerButtonInput() = default;
  float value() const;
  bool isPressed() const;
  // The stand-in's SDL button, -1 for a trigger.
  int macsim_button() const { return button_; }

protected:
  GCController* owner_;
  int button_; // SDL_GameControllerButton, or -1
  int axis_;   // SDL_GameControllerAxis, or -1
};

class GCControllerAxisInput {
public:
  // sign -1 turns SDL's down-positive y into the framework's up-positive one.
  GCControllerAxisInput(GCController* owner, int axis, float sign)
      : owner_{owner}, axis_{axis}, sign_{sign} {}
  float value() const; // -1..1

private:
  GCController* owner_;
  int axis_;
  float sign_;
};

// A stick (two axes) or a d-pad (four buttons); a touchpad surface is a d-pad whose axes
// are the finger's position, -1..1 each, 0 when no finger is down.
class GCControllerDirectionPad {
public:
  virtual ~GCControllerDirectionPad() = default;
  virtual const GCControllerAxisInput& xAxis() const = 0;
  virtual const GCControllerAxisInput& yAxis() const = 0;
};

class GCExtendedGamepad {
public:
  explicit GCExtendedGamepad(GCController* owner);
  virtual ~GCExtendedGamepad() = default;

  const GCControllerButtonInput& buttonA() const { return a_; }
  const GCControllerButtonInput& buttonB() const { return b_; }
  const GCControllerButtonInput& buttonX() const { return x_; }
  const GCControllerButtonInput& buttonY() const { return y_; }
  const GCControllerButtonInput* buttonOptions() const { return optional(options_); }
  const GCControllerButtonInput* buttonHome() const { return optional(home_); }
  const GCControllerButtonInput& buttonMenu() const { return menu_; }
  const GCControllerButtonInput* leftThumbstickButton() const { return optional(left_stick_button_); }
  const GCControllerButtonInput* rightThumbstickButton() const {
    return optional(right_stick_button_);
  }
  const GCControllerButtonInput& leftShoulder() const { return left_shoulder_; }
  const GCControllerButtonInput& rightShoulder() const { return right_shoulder_; }
  virtual const GCControllerButtonInput& leftTrigger() const { return left_trigger_; }
  virtual const GCControllerButtonInput& rightTrigger() const { return right_trigger_; }
  const GCControllerButtonInput& dpadUp() const { return up_; }
  const GCControllerButtonInput& dpadDown() const { return down_; }
  const GCControllerButtonInput& dpadLeft() const { return left_; }
  const GCControllerButtonInput& dpadRight() const { return right_; }
  const GCControllerAxisInput& leftThumbstickX() const { return lx_; }
  const GCControllerAxisInput& leftThumbstickY() const { return ly_; }
  const GCControllerAxisInput& rightThumbstickX() const { return rx_; }
  const GCControllerAxisInput& rightThumbstickY() const { return ry_; }

protected:
  const GCControllerButtonInput* optional(const GCControllerButtonInput& b) const;
  GCController* owner_;

private:
  GCControllerButtonInput a_, b_, x_, y_, options_, home_, menu_, left_stick_button_,
      right_stick_button_, left_shoulder_, right_shoulder_, left_trigger_, right_trigger_, up_,
      down_, left_, right_;
  GCControllerAxisInput lx_, ly_, rx_, ry_;
};

class GCXboxGamepad : public GCExtendedGamepad {
public:
  explicit GCXboxGamepad(GCController* owner);
  const GCControllerButtonInput* buttonShare() const { return optional(share_); }
  const GCControllerButtonInput* paddleButton1() const { return optional(paddles_[0]); }
  const GCControllerButtonInput* paddleButton2() const { return optional(paddles_[1]); }
  const GCControllerButtonInput* paddleButton3() const { return optional(paddles_[2]); }
  const GCControllerButtonInput* paddleButton4() const { return optional(paddles_[3]); }

private:
  GCControllerButtonInput share_;
  std::array<GCControllerButtonInput, 4> paddles_;
};

// One finger of the touchpad as a surface: x and y from -1 to 1 (up positive).
class GCTouchSurface {
public:
  GCTouchSurface(GCController* owner, int finger) : owner_{owner}, finger_{finger} {}
  float x() const;
  float y() const;

private:
  GCController* owner_;
  int finger_;
};

// Trigger modes of a DualSense, sent through SDL's effect call.
class GCDualSenseAdaptiveTrigger : public GCControllerButtonInput {
public:
  GCDualSenseAdaptiveTrigger(GCController* owner, int axis, bool right)
      : GCControllerButtonInput{owner, -1, axis}, right_{right} {}
  void setModeOff();
  void setModeFeedbackWithStartPosition(float start, float strength);
  void setModeWeaponWithStartPosition(float start, float end, float strength);
  void setModeVibrationWithStartPosition(float start, float amplitude, float frequency);
  void setModeFeedbackWithResistiveStrengths(const std::array<float, 10>& strengths);
  void setModeVibrationWithAmplitudes(const std::array<float, 10>& amplitudes, float frequency);

private:
  void send(std::uint8_t mode, const std::array<std::uint8_t, 10>& parameters);
  bool right_;
};

class GCDualShockGamepad : public GCExtendedGamepad {
public:
  explicit GCDualShockGamepad(GCController* owner);
  const GCControllerButtonInput& touchpadButton() const { return touchpad_button_; }
  const GCTouchSurface& touchpadPrimary() const { return primary_; }
  const GCTouchSurface& touchpadSecondary() const { return secondary_; }

private:
  GCControllerButtonInput touchpad_button_;
  GCTouchSurface primary_, secondary_;
};

class GCDualSenseGamepad : public GCDualShockGamepad {
public:
  explicit GCDualSenseGamepad(GCController* owner);
  const GCControllerButtonInput& leftTrigger() const override { return left_adaptive_; }
  const GCControllerButtonInput& rightTrigger() const override { return right_adaptive_; }
  GCDualSenseAdaptiveTrigger& leftAdaptiveTrigger() { return left_adaptive_; }
  GCDualSenseAdaptiveTrigger& rightAdaptiveTrigger() { return right_adaptive_; }

private:
  GCDualSenseAdaptiveTrigger left_adaptive_, right_adaptive_;
};

struct GCColor {
  float red, green, blue;
};

class GCDeviceLight {
public:
  explicit GCDeviceLight(GCController* owner) : owner_{owner} {}
  void setColor(GCColor color);
  GCColor color() const { return color_; }

private:
  GCController* owner_;
  GCColor color_{0, 0, 1};
};

struct GCAcceleration {
  double x, y, z; // in g
};
struct GCRotationRate {
  double x, y, z; // radians per second
};

class GCMotion {
public:
  explicit GCMotion(GCController* owner) : owner_{owner} {}
  bool hasRotationRate() const;
  bool sensorsActive() const { return active_; }
  void setSensorsActive(bool active);
  GCAcceleration acceleration() const;
  GCRotationRate rotationRate() const;

private:
  GCController* owner_;
  bool active_ = false;
};

enum GCDeviceBatteryState : long {
  GCDeviceBatteryStateUnknown = -1,
  GCDeviceBatteryStateDischarging = 0,
  GCDeviceBatteryStateCharging = 1,
  GCDeviceBatteryStateFull = 2,
};

class GCDeviceBattery {
public:
  explicit GCDeviceBattery(GCController* owner) : owner_{owner} {}
  float batteryLevel() const; // 0..1
  GCDeviceBatteryState batteryState() const;

private:
  GCController* owner_;
};

using GCHapticsLocality = std::string_view;
inline constexpr GCHapticsLocality GCHapticsLocalityDefault = "Default";
inline constexpr GCHapticsLocality GCHapticsLocalityAll = "All";
inline constexpr GCHapticsLocality GCHapticsLocalityHandles = "Handles";
inline constexpr GCHapticsLocality GCHapticsLocalityLeftHandle = "LeftHandle";
inline constexpr GCHapticsLocality GCHapticsLocalityRightHandle = "RightHandle";
inline constexpr GCHapticsLocality GCHapticsLocalityTriggers = "Triggers";
inline constexpr GCHapticsLocality GCHapticsLocalityLeftTrigger = "LeftTrigger";
inline constexpr GCHapticsLocality GCHapticsLocalityRightTrigger = "RightTrigger";

// The left handle is SDL's low-frequency motor, the right handle its high-frequency one; the
// trigger localities are the trigger motors. SDL rumble lasts at most about 65 seconds per
// request, so a motor left on longer than that falls silent.
class GCDeviceHaptics {
public:
  explicit GCDeviceHaptics(GCController* owner, bool handles, bool triggers)
      : owner_{owner}, handles_{handles}, triggers_{triggers} {}
  std::set<std::string> supportedLocalities() const;
  // Nothing for a locality the device does not support.
  CHHapticEngineRef createEngineWithLocality(GCHapticsLocality locality);

  // Internal: one motor's level (0 left handle, 1 right handle, 2 left trigger, 3 right
  // trigger); false once the controller is gone.
  bool macsim_set(unsigned motor_mask, float intensity);

private:
  GCController* owner_;
  bool handles_, triggers_;
  std::array<float, 4> levels_{};
};

class GCController : public std::enable_shared_from_this<GCController> {
public:
  ~GCController();
  GCController(const GCController&) = delete;
  GCController& operator=(const GCController&) = delete;

  // The connected controllers, in connection order.
  static std::vector<GCControllerRef> controllers();
  static void setShouldMonitorBackgroundEvents(bool monitor);

  const std::string& vendorName() const { return vendor_name_; }
  const std::string& productCategory() const { return product_category_; }
  GCExtendedGamepad* extendedGamepad() const { return gamepad_.get(); }
  GCDeviceLight* light() const { return light_.get(); }
  GCDeviceHaptics* haptics() const { return haptics_.get(); }
  GCMotion* motion() const { return motion_.get(); }
  GCDeviceBattery* battery() const { return battery_.get(); }
  GCControllerPlayerIndex playerIndex() const { return player_index_; }
  void setPlayerIndex(GCControllerPlayerIndex index);

  // The SDL controller behind it (the stand-in's own); null once disconnected.
  _SDL_GameController* sdlController() const { return disconnected_ ? nullptr : sdl_; }
  bool connected() const { return sdlController() != nullptr; }

  // Internal: made by the stand-in when SDL reports a controller.
  static GCControllerRef macsim_open(int device_index);
  // A removal may be seen on another thread than the one reading values: the controller
  // reads as gone from then on, and SDL's handle is closed only with the last reference.
  void macsim_disconnect() { disconnected_ = true; }
  void macsim_close();

private:
  GCController() = default;

  _SDL_GameController* sdl_ = nullptr;
  std::atomic<bool> disconnected_{false};
  std::string vendor_name_;
  std::string product_category_;
  std::unique_ptr<GCExtendedGamepad> gamepad_;
  std::unique_ptr<GCDeviceLight> light_;
  std::unique_ptr<GCDeviceHaptics> haptics_;
  std::unique_ptr<GCMotion> motion_;
  std::unique_ptr<GCDeviceBattery> battery_;
  GCControllerPlayerIndex player_index_ = GCControllerPlayerIndexUnset;
};

// The category SDL's controller type gives ("Xbox One", "DualSense", ...; "Gamepad" for
// the rest). Takes an SDL_GameControllerType.
std::string macsim_GCProductCategory(int sdl_controller_type);
