#pragma once
// The session's input handler. Until keyboard, mouse, touch and gamepad input are built it
// forwards nothing to the host and finds no gamepads; the session calls it all the same.

#include <SDL.h>

#include <QString>

class StreamingPreferences;

class SdlInputHandler {
public:
  SdlInputHandler(StreamingPreferences& prefs, int streamWidth, int streamHeight);
  ~SdlInputHandler();
  SdlInputHandler(const SdlInputHandler&) = delete;
  SdlInputHandler& operator=(const SdlInputHandler&) = delete;

  // Gamepads attached now, one bit per controller number: none.
  int getAttachedGamepadMask() const { return 0; }
  // A text naming attached gamepads without a mapping; empty while none are found.
  static QString getUnmappedGamepads() { return QString(); }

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

  void handleKeyEvent(SDL_KeyboardEvent*) {}
  void handleMouseMotionEvent(SDL_MouseMotionEvent*) {}
  void handleMouseButtonEvent(SDL_MouseButtonEvent*) {}
  void handleMouseWheelEvent(SDL_MouseWheelEvent*) {}
  void handleJoystickArrivalEvent(SDL_JoyDeviceEvent*) {}
  void handleJoystickBatteryEvent(SDL_JoyBatteryEvent*) {}
  void handleControllerAxisEvent(SDL_ControllerAxisEvent*) {}
  void handleControllerButtonEvent(SDL_ControllerButtonEvent*) {}
  void handleControllerDeviceEvent(SDL_ControllerDeviceEvent*) {}
  void handleControllerTouchpadEvent(SDL_ControllerTouchpadEvent*) {}
  void handleControllerSensorEvent(SDL_ControllerSensorEvent*) {}
  void handleTouchFingerEvent(SDL_TouchFingerEvent*) {}

  void rumble(unsigned short, unsigned short, unsigned short) {}
  void rumbleTriggers(unsigned short, unsigned short, unsigned short) {}
  void setMotionEventState(unsigned short, unsigned char, unsigned short) {}
  void setControllerLED(unsigned short, unsigned char, unsigned char, unsigned char) {}
  // Takes the DualSense output report (from SDL's allocator) and frees it.
  void setAdaptiveTriggers(unsigned short controllerNumber, unsigned char* report);

private:
  SDL_Window* m_Window = nullptr;
  bool m_CaptureActive = false;
};
