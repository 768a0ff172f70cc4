#pragma once
// The session's input handler: the keyboard, mouse, touch screen, pen and game controllers
// that SDL delivers on the session's event thread become the protocol library's input
// packets, after pointer and key input were offered to the in-stream tool bar and the coach
// marks. It also keeps mouse capture, the keyboard grab and the local cursor in step with the
// stream and shows the host's cursor when the host sends one.
//
// One file per half: input.cpp (object, capture, focus, tool actions), keyboard.cpp,
// mouse.cpp, and the touch, gamepad and gamepad-mapping files.

#include "streaming/input/inputtimers.h"

#include <SDL.h>

#include <QString>
#include <QStringList>

#include "toolsbar.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>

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

  // SDL's milliseconds, as the handler reads them to time a long Start press.
  using Ticks = std::function<Uint32()>;

  // The timers run on `timers` when given (it outlives the handler), else on SDL's.
  SdlInputHandler(StreamingPreferences& prefs, int streamWidth, int streamHeight, Ticks ticks = SDL_GetTicks,
                  InputTimers::Scheduler* timers = nullptr);
  ~SdlInputHandler();
  SdlInputHandler(const SdlInputHandler&) = delete;
  SdlInputHandler& operator=(const SdlInputHandler&) = delete;

  void setWindow(SDL_Window* window);

  // Capture: relative mouse mode, or absolute capture when absolute mouse mode is on or SDL
  // refuses relative mode.
  void setCaptureActive(bool active);
  bool isCaptureActive();
  void updateKeyboardGrabState();
  // Whether the Command keys reach the host.
  bool isSystemKeyCaptureActive();

  void notifyFocusLost();
  void notifyFocusGained();

  // The tool bar's actions that neither the launcher nor the session handled.
  void performToolsAction(Tools::Action action);
  // Lets go at the host of what the user switched off.
  void releaseHeldInput(bool keyboardAndMouse, bool gamepads);

  // The rectangle the stream occupies in the window, in window points.
  SDL_Rect videoRegion() const;
  // Edges included; a negative width or height means the current window size.
  bool isMouseInVideoRegion(int mouseX, int mouseY, int windowWidth = -1, int windowHeight = -1);

  // Keyboard.
  void handleKeyEvent(SDL_KeyboardEvent* event);
  void raiseAllKeys();

  // Mouse and host cursor.
  void handleMouseMotionEvent(SDL_MouseMotionEvent* event);
  void handleMouseButtonEvent(SDL_MouseButtonEvent* event);
  void handleMouseWheelEvent(SDL_MouseWheelEvent* event);
  void notifyMouseLeave();
  void updatePointerRegionLock();
  void updateHostCursor(bool force);
  void syncCoachMouse();
  // Any thread: asks the event thread for updateHostCursor(force).
  static void requestHostCursorUpdate(bool force);

  // Touch and pen.
  void handleTouchFingerEvent(SDL_TouchFingerEvent* event);

  // Game controllers.
  void handleControllerAxisEvent(SDL_ControllerAxisEvent* event);
  void handleControllerButtonEvent(SDL_ControllerButtonEvent* event);
  void handleControllerDeviceEvent(SDL_ControllerDeviceEvent* event);
  void handleControllerSensorEvent(SDL_ControllerSensorEvent* event);
  void handleControllerTouchpadEvent(SDL_ControllerTouchpadEvent* event);
  void handleJoystickArrivalEvent(SDL_JoyDeviceEvent* event);
  void handleJoystickBatteryEvent(SDL_JoyBatteryEvent* event);
  void rumble(unsigned short controllerNumber, unsigned short lowFreqMotor, unsigned short highFreqMotor);
  void rumbleTriggers(uint16_t controllerNumber, uint16_t leftTrigger, uint16_t rightTrigger);
  void setMotionEventState(uint16_t controllerNumber, uint8_t motionType, uint16_t reportRateHz);
  void setControllerLED(uint16_t controllerNumber, uint8_t r, uint8_t g, uint8_t b);
  // Takes the 47-byte DualSense output report (from SDL's allocator) and frees it.
  void setAdaptiveTriggers(uint16_t controllerNumber, unsigned char* report);
  // Gamepads attached now, one bit per controller number (1 without multiController).
  int getAttachedGamepadMask() const;
  // The names of attached joysticks that look like gamepads without a mapping, ", " between.
  static QString getUnmappedGamepads();

private:
  friend class InputHandlerTestAccess;

  // An input event's own time on the bar's clock (QbGetMillis): SDL stamps each event as it
  // reads it, so a press that waited in the queue while the loop was busy keeps its time.
  uint64_t eventMillis(Uint32 timestamp) const;

  // Keyboard.
  bool handleToolsKey(SDL_KeyboardEvent* event);

  // Mouse: the tool-bar and coach hand-offs, true when they took the input.
  bool handleToolsMouseButton(SDL_MouseButtonEvent* event);
  bool handleToolsMouseMotion(int x, int y);
  bool handleCoachMouseButton(SDL_MouseButtonEvent* event);
  bool handleCoachMouseMotion(SDL_MouseMotionEvent* event);
  void syncHostCursorMode();
  void applyCursorOverVideo(bool show);
  Uint32 hostCursorTimerCallback();

  // Touch.
  void handleAbsoluteFingerEvent(SDL_TouchFingerEvent* event);
  void emulateAbsoluteFingerEvent(SDL_TouchFingerEvent* event);
  void handleRelativeFingerEvent(SDL_TouchFingerEvent* event);
  Uint32 longPressTimerCallback();
  Uint32 releaseLeftButtonTimerCallback();
  Uint32 releaseRightButtonTimerCallback();
  Uint32 dragTimerCallback();
  void disableTouchFeedback();

  // Game controllers.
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

  // Loads the gamepad mapping database, then the saved and hinted mappings, into SDL.
  static void applyGamepadMappings();

  SDL_Window* m_Window = nullptr;
  int m_StreamWidth;
  int m_StreamHeight;

  // Settings copied at construction.
  bool m_MultiController;
  bool m_GamepadMouse;
  bool m_SwapMouseButtons;
  bool m_ReverseScrollDirection;
  bool m_SwapFaceButtons;
  bool m_AbsoluteMouseMode;
  bool m_AbsoluteTouchMode;
  int m_CaptureSysKeysMode;

  // The handler captures the mouse itself while a button drags out of the window.
  bool m_ManualMouseCapture = false;
  bool m_AbsoluteCaptureActive = false;
  int m_MouseCursorCapturedVisibilityState = 0; // SDL_DISABLE: hidden
  bool m_KeyboardGrabbed = false;
  QString m_OldIgnoreDevices;
  QString m_OldIgnoreDevicesExcept;
  QStringList m_IgnoreDeviceGuids;

  // Keyboard: held-key records (key code, extended bit 20, flags in bits 24 to 31) and the
  // scancodes whose press the tool bar took.
  std::set<uint32_t> m_KeysDown;
  std::set<int> m_ToolsKeys;

  // Mouse.
  bool m_PointerOverVideo = false;
  bool m_DraggingOutside = false;
  bool m_PointerRegionLock = false;
  bool m_PointerRegionLockChosen = false;
  bool m_ToolsPointerDown = false;
  bool m_CoachOwnedMouse = false;
  int m_CoachTool = 0;
  SDL_Cursor* m_HostCursor = nullptr;
  uint32_t m_HostCursorShapeId = 0;
  int m_HostCursorWidth = 0;
  int m_HostCursorHeight = 0;
  int m_HostCursorHiDpiWidth = 0;
  bool m_HostCursorApplied = false;
  SDL_Cursor* m_CrosshairCursor = nullptr;

  // Touch.
  SDL_TouchFingerEvent m_LastTouchDownEvent{};
  SDL_TouchFingerEvent m_LastTouchUpEvent{};
  SDL_TouchFingerEvent m_TouchDownEvent[2]{};
  // Shared with the drag timer on SDL's timer thread.
  std::atomic<int> m_NumFingersDown{0};
  std::atomic<int8_t> m_DragButton{0}; // 0 none, 1 left, 3 right
  bool m_TouchFeedbackDone = false;

  // Game controllers.
  GamepadState m_GamepadState[k_MaxGamepads];
  int m_GamepadMask = 0;
  Ticks m_Ticks;

  // Every SDL timer of the handler (host cursor, touch, mouse emulation). Last of the
  // members: its end waits for a running callback before anything else goes.
  InputTimers m_Timers;
};
