#pragma once
// The session's input handler: local keyboard, mouse, touch, pen and gamepad input from SDL
// turned into the protocol library's input packets, and the host's gamepad feedback carried
// back to the controllers. Keyboard, mouse and capture stand inert here; touch, pen and
// gamepads live in touch.cpp and gamepad.cpp.

#include "streaming/input/inputtimers.h"

#include <SDL.h>

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

class StreamingPreferences;

// One gamepad slot; all fields 0 while the slot is free.
struct GamepadState {
  SDL_GameController* controller = nullptr;
  SDL_JoystickID jsId = 0;
  // The number sent to the host: the slot index with multiController, else 0.
  short index = 0;
  Uint32 lastStartDownTime = 0;
  // A PlayStation-family pad without a binding for SDL's touchpad button: Back and Guide
  // together stand for the misc button.
  bool clickpadButtonEmulationEnabled = false;
  bool emulatedClickpadButtonDown = false;
  std::uint8_t gyroReportPeriodMs = 0;
  float lastGyroEventData[3] = {};
  Uint32 lastGyroEventTime = 0;
  std::uint8_t accelReportPeriodMs = 0;
  float lastAccelEventData[3] = {};
  Uint32 lastAccelEventTime = 0;
  int buttons = 0;
  // Read by the mouse-emulation timer on SDL's timer thread.
  std::atomic<short> lsX{0};
  std::atomic<short> lsY{0};
  std::atomic<short> rsX{0};
  std::atomic<short> rsY{0};
  unsigned char lt = 0;
  unsigned char rt = 0;

  void clear();
};

class SdlInputHandler {
public:
  static constexpr int k_MaxGamepads = 16;

  SdlInputHandler(StreamingPreferences& prefs, int streamWidth, int streamHeight);
  ~SdlInputHandler();
  SdlInputHandler(const SdlInputHandler&) = delete;
  SdlInputHandler& operator=(const SdlInputHandler&) = delete;

  // Gamepads attached now, one bit per controller number (1 without multiController).
  int getAttachedGamepadMask() const;
  // The names of attached joysticks that look like gamepads without a mapping, ", " between.
  static QString getUnmappedGamepads();

  void setWindow(SDL_Window* window) { m_Window = window; }
  void setCaptureActive(bool active) { m_CaptureActive = active; }
  bool isCaptureActive() const { return m_CaptureActive; }
  void raiseAllKeys() {}
  void updatePointerRegionLock() {}
  void updateKeyboardGrabState() {}
  void notifyMouseLeave() {}
  void notifyFocusGained() {}
  void notifyFocusLost() {}
  void updateHostCursor(bool) {}
  void syncCoachMouse() {}
  // The rectangle the stream takes in the window, in window points.
  SDL_Rect videoRegion() const;

  void handleKeyEvent(SDL_KeyboardEvent*) {}
  void handleMouseMotionEvent(SDL_MouseMotionEvent*) {}
  void handleMouseButtonEvent(SDL_MouseButtonEvent*) {}
  void handleMouseWheelEvent(SDL_MouseWheelEvent*) {}

  void handleJoystickArrivalEvent(SDL_JoyDeviceEvent* event);
  void handleJoystickBatteryEvent(SDL_JoyBatteryEvent* event);
  void handleControllerAxisEvent(SDL_ControllerAxisEvent* event);
  void handleControllerButtonEvent(SDL_ControllerButtonEvent* event);
  void handleControllerDeviceEvent(SDL_ControllerDeviceEvent* event);
  void handleControllerTouchpadEvent(SDL_ControllerTouchpadEvent* event);
  void handleControllerSensorEvent(SDL_ControllerSensorEvent* event);
  void handleTouchFingerEvent(SDL_TouchFingerEvent* event);

  void rumble(unsigned short controllerNumber, unsigned short lowFreqMotor,
              unsigned short highFreqMotor);
  void rumbleTriggers(unsigned short controllerNumber, unsigned short leftTrigger,
                      unsigned short rightTrigger);
  void setMotionEventState(unsigned short controllerNumber, unsigned char motionType,
                           unsigned short reportRateHz);
  void setControllerLED(unsigned short controllerNumber, unsigned char r, unsigned char g,
                        unsigned char b);
  // Takes the DualSense output report (from SDL's allocator) and frees it.
  void setAdaptiveTriggers(unsigned short controllerNumber, unsigned char* report);

private:
  // Gamepads.
  void sendGamepadState(GamepadState* state);
  void sendGamepadBatteryState(GamepadState* state, SDL_JoystickPowerLevel level);
  GamepadState* findStateForGamepad(SDL_JoystickID id);
  bool isIgnoredGuid(const char* guid) const;
  void startMouseEmulation(int slot);
  void stopMouseEmulation(int slot);
  bool mouseEmulationRunning(int slot) const;
  Uint32 mouseEmulationTimerCallback(int slot);
  // Closes every controller and stops every mouse emulation (the handler's end).
  void closeGamepads();

  // Touch and pen.
  void handleAbsoluteFingerEvent(SDL_TouchFingerEvent* event);
  void emulateAbsoluteFingerEvent(SDL_TouchFingerEvent* event);
  void handleRelativeFingerEvent(SDL_TouchFingerEvent* event);
  void disableTouchFeedback() {}
  Uint32 longPressTimerCallback();
  Uint32 releaseLeftButtonTimerCallback();
  Uint32 releaseRightButtonTimerCallback();
  Uint32 dragTimerCallback();

  SDL_Window* m_Window = nullptr;
  bool m_CaptureActive = false;
  int m_StreamWidth;
  int m_StreamHeight;
  bool m_MultiController;
  bool m_GamepadMouse;
  bool m_SwapFaceButtons;
  bool m_AbsoluteTouchMode;
  QStringList m_IgnoreDeviceGuids;

  GamepadState m_GamepadState[k_MaxGamepads];
  int m_GamepadMask = 0;

  // Emulated mouse of absolute touch.
  SDL_TouchFingerEvent m_LastTouchDownEvent{};
  SDL_TouchFingerEvent m_LastTouchUpEvent{};
  // Relative touch: the down events of the first two fingers.
  SDL_TouchFingerEvent m_TouchDownEvent[2]{};
  // Shared with the drag timer on SDL's timer thread.
  std::atomic<int> m_NumFingersDown{0};
  std::atomic<std::int8_t> m_DragButton{0};
  bool m_TouchFeedbackDone = false;

  // Last of the members: its end waits for a running callback before anything else goes.
  InputTimers m_Timers;
};
