// Game controllers: slots and controller numbers, state packets, the host's feedback, the
// gamepad shortcuts and the gamepad-driven mouse.

#include "streaming/input/input.h"

#include "coachview.h"
#include "overlaymanager.h"
#include "streaming/input/mappingmanager.h"
#include "streaming/session.h"
#include "toolsbar.h"

#include <protocol/qb_protocol.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Button flags by SDL game controller button, in SDL's order.
const int k_ButtonMap[] = {
    A_FLAG,      B_FLAG,      X_FLAG,       Y_FLAG,       BACK_FLAG,    SPECIAL_FLAG, PLAY_FLAG,
    LS_CLK_FLAG, RS_CLK_FLAG, LB_FLAG,      RB_FLAG,      UP_FLAG,      DOWN_FLAG,    LEFT_FLAG,
    RIGHT_FLAG,  MISC_FLAG,   PADDLE1_FLAG, PADDLE2_FLAG, PADDLE3_FLAG, PADDLE4_FLAG, TOUCHPAD_FLAG,
};
constexpr int k_ButtonCount = static_cast<int>(sizeof(k_ButtonMap) / sizeof(k_ButtonMap[0]));
static_assert(k_ButtonCount == 21, "SDL's game controller buttons 0 to 20");

constexpr int k_QuitCombo = PLAY_FLAG | BACK_FLAG | LB_FLAG | RB_FLAG;
constexpr int k_StatsCombo = X_FLAG | BACK_FLAG | LB_FLAG | RB_FLAG;
constexpr int k_ToolsCombo = Y_FLAG | BACK_FLAG | LB_FLAG | RB_FLAG;
constexpr Uint32 k_MouseEmulationLongPressMs = 750;
constexpr Uint32 k_MouseEmulationPollMs = 50;
constexpr Uint32 k_RumbleDurationMs = 30000;
constexpr int k_DualSenseReportSize = 47;

void notifyMouseEmulation(bool enabled) {
  Session* session = Session::s_ActiveSession.load();
  if (session != nullptr) {
    session->notifyMouseEmulationMode(enabled);
  }
}

void toggleStatsOverlay() {
  Session* session = Session::s_ActiveSession.load();
  if (session != nullptr) {
    Overlay::OverlayManager& overlays = session->getOverlayManager();
    overlays.setOverlayState(Overlay::OverlayStats,
                             !overlays.isOverlayEnabled(Overlay::OverlayStats));
  }
}

QString guidText(SDL_JoystickGUID guid) {
  char text[33];
  SDL_JoystickGetGUIDString(guid, text, sizeof text);
  return QString::fromLatin1(text);
}

// The pad's type as the host knows it.
std::uint8_t controllerType(SDL_GameController* controller, bool* clickpadEmulation) {
  *clickpadEmulation = false;
  switch (SDL_GameControllerGetType(controller)) {
  case SDL_CONTROLLER_TYPE_XBOX360:
  case SDL_CONTROLLER_TYPE_XBOXONE:
    return LI_CTYPE_XBOX;
  case SDL_CONTROLLER_TYPE_PS3:
  case SDL_CONTROLLER_TYPE_PS4:
  case SDL_CONTROLLER_TYPE_PS5:
    *clickpadEmulation =
        SDL_GameControllerGetBindForButton(controller, SDL_CONTROLLER_BUTTON_TOUCHPAD).bindType ==
        SDL_CONTROLLER_BINDTYPE_NONE;
    return LI_CTYPE_PS;
  case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_PRO:
  case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_LEFT:
  case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_RIGHT:
  case SDL_CONTROLLER_TYPE_NINTENDO_SWITCH_JOYCON_PAIR:
    return LI_CTYPE_NINTENDO;
  default:
    break;
  }
  if (SDL_GameControllerGetVendor(controller) == 0x28DE) {
    switch (SDL_GameControllerGetProduct(controller)) {
    case 0x1101:
    case 0x1102:
    case 0x1105:
    case 0x1106:
    case 0x1142:
    case 0x1201:
    case 0x1202:
    case 0x1205:
    case 0x1302:
    case 0x1303:
    case 0x1304:
    case 0x1305:
      return 4;
    default:
      break;
    }
  }
  return LI_CTYPE_UNKNOWN;
}

std::uint16_t controllerCapabilities(SDL_GameController* controller) {
  std::uint16_t caps = LI_CCAP_BATTERY_STATE;
  if (SDL_GameControllerGetBindForAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT).bindType ==
          SDL_CONTROLLER_BINDTYPE_AXIS ||
      SDL_GameControllerGetBindForAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT).bindType ==
          SDL_CONTROLLER_BINDTYPE_AXIS) {
    caps |= LI_CCAP_ANALOG_TRIGGERS;
  }
  if (SDL_GameControllerHasRumble(controller)) {
    caps |= LI_CCAP_RUMBLE;
  }
  if (SDL_GameControllerHasRumbleTriggers(controller)) {
    caps |= LI_CCAP_TRIGGER_RUMBLE;
  }
  const int touchpads = SDL_GameControllerGetNumTouchpads(controller);
  if (touchpads >= 2) {
    caps |= 0x108;
  } else if (touchpads == 1) {
    caps |= LI_CCAP_TOUCHPAD;
  }
  if (SDL_GameControllerHasSensor(controller, SDL_SENSOR_ACCEL)) {
    caps |= LI_CCAP_ACCEL;
  }
  if (SDL_GameControllerHasSensor(controller, SDL_SENSOR_GYRO)) {
    caps |= LI_CCAP_GYRO;
  }
  if (SDL_GameControllerHasLED(controller)) {
    caps |= LI_CCAP_RGB_LED;
  }
  return caps;
}

// One axis of the emulated mouse: a cubic curve with a dead zone of 2 on either side.
float emulatedMouseAxis(float stick) {
  const float v = std::pow(stick / 32766.0f * 4.0f, 3.0f);
  if (std::fabs(v) <= 2.0f) {
    return 0.0f;
  }
  return v > 0 ? v - 2.0f : v + 2.0f;
}

// The bar's input of a pad button: A presses, B goes back, the direction pad moves.
bool toolsPad(Uint8 button, Tools::Pad& input) {
  switch (button) {
  case SDL_CONTROLLER_BUTTON_A:
    input = Tools::Pad::Press;
    return true;
  case SDL_CONTROLLER_BUTTON_B:
    input = Tools::Pad::Back;
    return true;
  case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
    input = Tools::Pad::Left;
    return true;
  case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
    input = Tools::Pad::Right;
    return true;
  case SDL_CONTROLLER_BUTTON_DPAD_UP:
    input = Tools::Pad::Up;
    return true;
  case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
    input = Tools::Pad::Down;
    return true;
  default:
    return false;
  }
}

} // namespace

void GamepadState::clear() {
  controller = nullptr;
  jsId = 0;
  index = 0;
  lastStartDownTime = 0;
  clickpadButtonEmulationEnabled = false;
  emulatedClickpadButtonDown = false;
  gyroReportPeriodMs = 0;
  std::memset(lastGyroEventData, 0, sizeof lastGyroEventData);
  lastGyroEventTime = 0;
  accelReportPeriodMs = 0;
  std::memset(lastAccelEventData, 0, sizeof lastAccelEventData);
  lastAccelEventTime = 0;
  buttons = 0;
  lsX = 0;
  lsY = 0;
  rsX = 0;
  rsY = 0;
  lt = 0;
  rt = 0;
}

GamepadState* SdlInputHandler::findStateForGamepad(SDL_JoystickID id) {
  for (GamepadState& state : m_GamepadState) {
    if (state.controller != nullptr && state.jsId == id) {
      return &state;
    }
  }
  return nullptr;
}

bool SdlInputHandler::isIgnoredGuid(const char* guid) const {
  return m_IgnoreDeviceGuids.contains(QString::fromLatin1(guid), Qt::CaseInsensitive);
}

int SdlInputHandler::getAttachedGamepadMask() const {
  if (!m_MultiController) {
    return 0x1;
  }
  int count = 0;
  for (int i = 0; i < SDL_NumJoysticks(); i++) {
    if (!SDL_IsGameController(i)) {
      continue;
    }
    const QByteArray guid = guidText(SDL_JoystickGetDeviceGUID(i)).toLatin1();
    if (isIgnoredGuid(guid.constData())) {
      continue;
    }
    count++;
  }
  int mask = 0;
  for (int i = 0; i < count && i < k_MaxGamepads; i++) {
    mask |= 1 << i;
  }
  return mask;
}

void SdlInputHandler::handleControllerDeviceEvent(SDL_ControllerDeviceEvent* event) {
  if (event->type == SDL_CONTROLLERDEVICEADDED) {
    SDL_GameController* controller = SDL_GameControllerOpen(event->which);
    if (controller == nullptr) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to open gamepad: %s", SDL_GetError());
      return;
    }
    for (const GamepadState& state : m_GamepadState) {
      if (state.controller == controller) {
        SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                    "Received duplicate add event for controller index: %d", event->which);
        SDL_GameControllerClose(controller);
        return;
      }
    }
    int slot = 0;
    while (slot < k_MaxGamepads && m_GamepadState[slot].controller != nullptr) {
      slot++;
    }
    if (slot == k_MaxGamepads) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "No open gamepad slots found!");
      SDL_GameControllerClose(controller);
      return;
    }

    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    const QByteArray guid = guidText(SDL_JoystickGetGUID(joystick)).toLatin1();
    if (isIgnoredGuid(guid.constData())) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Skipping ignored device with GUID: %s",
                  guid.constData());
      SDL_GameControllerClose(controller);
      return;
    }

    GamepadState& state = m_GamepadState[slot];
    state.clear();
    if (m_MultiController) {
      state.index = static_cast<short>(slot);
      SDL_GameControllerSetPlayerIndex(controller, slot);
    }
    state.controller = controller;
    state.jsId = SDL_JoystickInstanceID(joystick);

    unsigned hapticCaps = 0;
    if (SDL_GameControllerHasRumble(controller)) {
      hapticCaps |= 0x10000;
    }
    if (SDL_GameControllerHasRumbleTriggers(controller)) {
      hapticCaps |= 0x40000;
    }
    const char* name = SDL_GameControllerName(controller);
    char* mapping = SDL_GameControllerMapping(controller);
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
                "Gamepad %d (player %d) is: %s (VID/PID: 0x%.4x/0x%.4x) (haptic capabilities: "
                "0x%x) (mapping: %s -> %s)",
                slot, state.index, name != nullptr ? name : "<null>",
                SDL_GameControllerGetVendor(controller), SDL_GameControllerGetProduct(controller),
                hapticCaps, guid.constData(), mapping != nullptr ? mapping : "<null>");
    SDL_free(mapping);

    if (m_MultiController) {
      m_GamepadMask |= 1 << state.index;
    }

    std::uint32_t supportedButtons = 0;
    for (int button = 0; button < k_ButtonCount; button++) {
      if (SDL_GameControllerHasButton(controller, static_cast<SDL_GameControllerButton>(button))) {
        supportedButtons |= static_cast<std::uint32_t>(k_ButtonMap[button]);
      }
    }
    bool clickpadEmulation = false;
    const std::uint8_t type = controllerType(controller, &clickpadEmulation);
    state.clickpadButtonEmulationEnabled = clickpadEmulation;

    QbSendControllerArrivalEvent(static_cast<std::uint8_t>(state.index),
                                 static_cast<std::uint16_t>(m_GamepadMask), type, supportedButtons,
                                 controllerCapabilities(controller));

    const SDL_JoystickPowerLevel level = SDL_JoystickCurrentPowerLevel(joystick);
    if (level != SDL_JOYSTICK_POWER_UNKNOWN) {
      sendGamepadBatteryState(&state, level);
    }
  } else if (event->type == SDL_CONTROLLERDEVICEREMOVED) {
    GamepadState* state = findStateForGamepad(event->which);
    if (state == nullptr) {
      return;
    }
    stopMouseEmulation(static_cast<int>(state - m_GamepadState));
    SDL_GameControllerClose(state->controller);
    if (m_MultiController) {
      m_GamepadMask &= ~(1 << state->index);
    }
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Gamepad %d is gone", state->index);
    QbSendMultiControllerEvent(state->index, static_cast<short>(m_GamepadMask), 0, 0, 0, 0, 0, 0,
                               0);
    state->clear();
  }
}

void SdlInputHandler::closeGamepads() {
  for (int slot = 0; slot < k_MaxGamepads; slot++) {
    stopMouseEmulation(slot);
    if (m_GamepadState[slot].controller != nullptr) {
      SDL_GameControllerClose(m_GamepadState[slot].controller);
    }
    m_GamepadState[slot].clear();
  }
}

bool SdlInputHandler::mouseEmulationRunning(int slot) const {
  return m_Timers.running(InputTimers::MouseEmulation + slot);
}

void SdlInputHandler::startMouseEmulation(int slot) {
  m_Timers.start(InputTimers::MouseEmulation + slot, k_MouseEmulationPollMs,
                 [this, slot] { return mouseEmulationTimerCallback(slot); });
}

void SdlInputHandler::stopMouseEmulation(int slot) {
  if (!mouseEmulationRunning(slot)) {
    return;
  }
  notifyMouseEmulation(false);
  m_Timers.cancel(InputTimers::MouseEmulation + slot);
}

Uint32 SdlInputHandler::mouseEmulationTimerCallback(int slot) {
  const GamepadState& state = m_GamepadState[slot];
  const short lsX = state.lsX.load();
  const short lsY = state.lsY.load();
  const short rsX = state.rsX.load();
  const short rsY = state.rsY.load();

  short x = rsX;
  short y = rsY;
  if (std::abs(lsX) + std::abs(lsY) > std::abs(rsX) + std::abs(rsY)) {
    x = lsX;
    y = lsY;
  }

  const float dx = emulatedMouseAxis(static_cast<float>(x));
  const float dy = emulatedMouseAxis(-static_cast<float>(y));
  if (dx != 0.0f || dy != 0.0f) {
    QbSendMouseMoveEvent(static_cast<short>(dx), static_cast<short>(dy));
  }
  return k_MouseEmulationPollMs;
}

void SdlInputHandler::handleControllerButtonEvent(SDL_ControllerButtonEvent* event) {
  if (event->button >= k_ButtonCount) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "No mapping for gamepad button: %u", event->button);
    return;
  }
  GamepadState* state = findStateForGamepad(event->which);
  if (state == nullptr) {
    return;
  }
  const int slot = static_cast<int>(state - m_GamepadState);

  if (m_SwapFaceButtons) {
    switch (event->button) {
    case SDL_CONTROLLER_BUTTON_A:
      event->button = SDL_CONTROLLER_BUTTON_B;
      break;
    case SDL_CONTROLLER_BUTTON_B:
      event->button = SDL_CONTROLLER_BUTTON_A;
      break;
    case SDL_CONTROLLER_BUTTON_X:
      event->button = SDL_CONTROLLER_BUTTON_Y;
      break;
    case SDL_CONTROLLER_BUTTON_Y:
      event->button = SDL_CONTROLLER_BUTTON_X;
      break;
    default:
      break;
    }
  }

  const bool pressed = event->state == SDL_PRESSED;
  if (pressed) {
    state->buttons |= k_ButtonMap[event->button];
  } else {
    state->buttons &= ~k_ButtonMap[event->button];
  }

  if (event->button == SDL_CONTROLLER_BUTTON_START) {
    if (pressed) {
      state->lastStartDownTime = m_Ticks();
    } else if (m_Ticks() - state->lastStartDownTime > k_MouseEmulationLongPressMs) {
      if (mouseEmulationRunning(slot)) {
        m_Timers.cancel(InputTimers::MouseEmulation + slot);
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Mouse emulation deactivated");
        notifyMouseEmulation(false);
      } else if (m_GamepadMouse) {
        // The host keeps this last state while the pad drives the mouse.
        sendGamepadState(state);
        startMouseEmulation(slot);
        SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Mouse emulation active");
        notifyMouseEmulation(true);
      }
    }
  } else if (mouseEmulationRunning(slot)) {
    const char action = pressed ? BUTTON_ACTION_PRESS : BUTTON_ACTION_RELEASE;
    switch (event->button) {
    case SDL_CONTROLLER_BUTTON_A:
      QbSendMouseButtonEvent(action, BUTTON_LEFT);
      break;
    case SDL_CONTROLLER_BUTTON_B:
      QbSendMouseButtonEvent(action, BUTTON_RIGHT);
      break;
    case SDL_CONTROLLER_BUTTON_X:
      QbSendMouseButtonEvent(action, BUTTON_MIDDLE);
      break;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
      QbSendMouseButtonEvent(action, BUTTON_X1);
      break;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
      QbSendMouseButtonEvent(action, BUTTON_X2);
      break;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      if (pressed) {
        QbSendScrollEvent(1);
      }
      break;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      if (pressed) {
        QbSendScrollEvent(-1);
      }
      break;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      if (pressed) {
        QbSendHScrollEvent(-1);
      }
      break;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      if (pressed) {
        QbSendHScrollEvent(1);
      }
      break;
    default:
      break;
    }
  }

  // Shortcuts send a neutral state; the buttons stay stored, so the next state reports them.
  const auto sendNeutral = [this, state] {
    QbSendMultiControllerEvent(state->index, static_cast<short>(m_GamepadMask), 0, 0, 0, 0, 0, 0,
                               0);
  };
  if (state->buttons == k_QuitCombo) {
    const QByteArray noQuit = qgetenv("NO_GAMEPAD_QUIT");
    if (noQuit != "1") {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Detected quit gamepad button combo");
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      quit.quit.timestamp = SDL_GetTicks();
      SDL_PushEvent(&quit);
      sendNeutral();
      return;
    }
  } else if (state->buttons == k_StatsCombo) {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Detected stats toggle gamepad combo");
    toggleStatsOverlay();
    sendNeutral();
    return;
  }

  Tools::Bar& bar = Tools::Bar::instance();
  if (bar.running) {
    if (pressed && state->buttons == k_ToolsCombo) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Detected tools gamepad combo");
      // Y never leaves; what the chord's first buttons held at the host is let go, since the
      // bar keeps the pad's states from the host while it is open.
      sendNeutral();
      bar.padChord(eventMillis(event->timestamp));
      CoachView::requestUpdate();
      return;
    }
    if (bar.takesInput()) {
      // The bar has the pad: its buttons steer the bar and nothing reaches the host.
      Tools::Pad input = Tools::Pad::Press;
      if (pressed && toolsPad(event->button, input)) {
        bar.pad(input, eventMillis(event->timestamp));
        CoachView::requestUpdate();
      }
      return;
    }
  }

  if (!mouseEmulationRunning(slot)) {
    sendGamepadState(state);
  }
}

void SdlInputHandler::handleControllerAxisEvent(SDL_ControllerAxisEvent* event) {
  const SDL_JoystickID id = event->which;
  GamepadState* state = findStateForGamepad(id);
  if (state == nullptr) {
    return;
  }

  bool changed = false;
  const auto store = [&changed](auto& field, auto value) {
    if (field != value) {
      field = value;
      changed = true;
    }
  };
  const auto storeStick = [&changed](std::atomic<short>& field, short value) {
    if (field.exchange(value) != value) {
      changed = true;
    }
  };

  SDL_ControllerAxisEvent current = *event;
  for (;;) {
    switch (current.axis) {
    case SDL_CONTROLLER_AXIS_LEFTX:
      storeStick(state->lsX, current.value);
      break;
    case SDL_CONTROLLER_AXIS_LEFTY:
      // Up is positive at the host; -32768 has no positive twin and becomes 32767.
      storeStick(state->lsY, static_cast<short>(-std::max<int>(current.value, -32767)));
      break;
    case SDL_CONTROLLER_AXIS_RIGHTX:
      storeStick(state->rsX, current.value);
      break;
    case SDL_CONTROLLER_AXIS_RIGHTY:
      storeStick(state->rsY, static_cast<short>(-std::max<int>(current.value, -32767)));
      break;
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
      store(state->lt, static_cast<unsigned char>(current.value * 255 / 32767));
      break;
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
      store(state->rt, static_cast<unsigned char>(current.value * 255 / 32767));
      break;
    default:
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Unhandled controller axis: %d", current.axis);
      return;
    }

    // Axis events of this pad that wait in the queue become one state packet.
    SDL_Event next;
    if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) <= 0 ||
        next.type != SDL_CONTROLLERAXISMOTION || next.caxis.which != id) {
      break;
    }
    if (SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_CONTROLLERAXISMOTION,
                       SDL_CONTROLLERAXISMOTION) <= 0) {
      break;
    }
    current = next.caxis;
  }

  if (changed && !mouseEmulationRunning(static_cast<int>(state - m_GamepadState))) {
    sendGamepadState(state);
  }
}

void SdlInputHandler::sendGamepadState(GamepadState* state) {
  Tools::Bar& bar = Tools::Bar::instance();
  if (bar.running && (bar.takesInput() || !bar.controllerMine.load())) {
    return;
  }

  int buttons = state->buttons;
  if (state->clickpadButtonEmulationEnabled) {
    if (state->buttons == (BACK_FLAG | SPECIAL_FLAG)) {
      state->emulatedClickpadButtonDown = true;
      buttons = MISC_FLAG;
    } else if (state->emulatedClickpadButtonDown) {
      state->emulatedClickpadButtonDown = false;
      buttons &= ~MISC_FLAG;
    }
  }

  const int ownButtons = buttons;
  unsigned char lt = state->lt;
  unsigned char rt = state->rt;
  short lsX = state->lsX.load();
  short lsY = state->lsY.load();
  short rsX = state->rsX.load();
  short rsY = state->rsY.load();

  if (!m_MultiController) {
    // Every pad is controller 0: buttons together, the deepest trigger, the stick that is
    // pushed furthest.
    buttons = 0;
    lt = rt = 0;
    lsX = lsY = rsX = rsY = 0;
    for (GamepadState& other : m_GamepadState) {
      if (other.controller == nullptr || other.index != state->index) {
        continue;
      }
      buttons |= &other == state ? ownButtons : other.buttons;
      lt = std::max(lt, other.lt);
      rt = std::max(rt, other.rt);
      const short olsX = other.lsX.load();
      const short olsY = other.lsY.load();
      if (std::abs(olsX) > std::abs(lsX) || std::abs(olsY) > std::abs(lsY)) {
        lsX = olsX;
        lsY = olsY;
      }
      const short orsX = other.rsX.load();
      const short orsY = other.rsY.load();
      if (std::abs(orsX) > std::abs(rsX) || std::abs(orsY) > std::abs(rsY)) {
        rsX = orsX;
        rsY = orsY;
      }
    }
  }

  QbSendMultiControllerEvent(state->index, static_cast<short>(m_GamepadMask), buttons, lt, rt, lsX,
                             lsY, rsX, rsY);
}

void SdlInputHandler::sendGamepadBatteryState(GamepadState* state, SDL_JoystickPowerLevel level) {
  std::uint8_t batteryState = 0;
  std::uint8_t percentage = 255;
  switch (level) {
  case SDL_JOYSTICK_POWER_UNKNOWN:
    break;
  case SDL_JOYSTICK_POWER_EMPTY:
    batteryState = 2;
    percentage = 5;
    break;
  case SDL_JOYSTICK_POWER_LOW:
    batteryState = 2;
    percentage = 20;
    break;
  case SDL_JOYSTICK_POWER_MEDIUM:
    batteryState = 2;
    percentage = 50;
    break;
  case SDL_JOYSTICK_POWER_FULL:
    batteryState = 2;
    percentage = 90;
    break;
  case SDL_JOYSTICK_POWER_WIRED:
    batteryState = 3;
    break;
  default:
    return;
  }
  QbSendControllerBatteryEvent(static_cast<std::uint8_t>(state->index), batteryState, percentage);
}

void SdlInputHandler::handleJoystickBatteryEvent(SDL_JoyBatteryEvent* event) {
  GamepadState* state = findStateForGamepad(event->which);
  if (state != nullptr) {
    sendGamepadBatteryState(state, event->level);
  }
}

void SdlInputHandler::handleControllerTouchpadEvent(SDL_ControllerTouchpadEvent* event) {
  GamepadState* state = findStateForGamepad(event->which);
  if (state == nullptr) {
    return;
  }
  std::uint8_t type;
  switch (event->type) {
  case SDL_CONTROLLERTOUCHPADDOWN:
    type = LI_TOUCH_EVENT_DOWN;
    break;
  case SDL_CONTROLLERTOUCHPADUP:
    type = LI_TOUCH_EVENT_UP;
    break;
  case SDL_CONTROLLERTOUCHPADMOTION:
    type = LI_TOUCH_EVENT_MOVE;
    break;
  default:
    return;
  }
  QbSendControllerTouchEvent2(
      static_cast<std::uint8_t>(state->index), type, static_cast<std::uint8_t>(event->touchpad),
      static_cast<std::uint32_t>(event->finger), event->x, event->y, event->pressure);
}

void SdlInputHandler::handleControllerSensorEvent(SDL_ControllerSensorEvent* event) {
  GamepadState* state = findStateForGamepad(event->which);
  if (state == nullptr) {
    return;
  }
  switch (event->sensor) {
  case SDL_SENSOR_ACCEL:
    if (state->accelReportPeriodMs != 0 &&
        event->timestamp - state->lastAccelEventTime >= state->accelReportPeriodMs &&
        std::memcmp(event->data, state->lastAccelEventData, sizeof state->lastAccelEventData) !=
            0) {
      std::memcpy(state->lastAccelEventData, event->data, sizeof state->lastAccelEventData);
      state->lastAccelEventTime = event->timestamp;
      QbSendControllerMotionEvent(static_cast<std::uint8_t>(state->index), LI_MOTION_TYPE_ACCEL,
                                  event->data[0], event->data[1], event->data[2]);
    }
    break;
  case SDL_SENSOR_GYRO:
    if (state->gyroReportPeriodMs != 0 &&
        event->timestamp - state->lastGyroEventTime >= state->gyroReportPeriodMs &&
        std::memcmp(event->data, state->lastGyroEventData, sizeof state->lastGyroEventData) != 0) {
      std::memcpy(state->lastGyroEventData, event->data, sizeof state->lastGyroEventData);
      state->lastGyroEventTime = event->timestamp;
      // Radians per second to degrees per second.
      QbSendControllerMotionEvent(static_cast<std::uint8_t>(state->index), LI_MOTION_TYPE_GYRO,
                                  event->data[0] * 57.29578f, event->data[1] * 57.29578f,
                                  event->data[2] * 57.29578f);
    }
    break;
  default:
    break;
  }
}

void SdlInputHandler::setMotionEventState(unsigned short controllerNumber, unsigned char motionType,
                                          unsigned short reportRateHz) {
  if (controllerNumber >= k_MaxGamepads) {
    return;
  }
  bool limitOk = false;
  const int limitValue = qEnvironmentVariableIntValue("SENSOR_REPORT_RATE_LIMIT_HZ", &limitOk);
  if (limitOk) {
    const auto limit = static_cast<unsigned short>(limitValue);
    if (reportRateHz > limit) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                  "Sensor report rate limited to %u Hz by environment variable", limit);
      reportRateHz = limit;
    }
  }

  GamepadState& state = m_GamepadState[controllerNumber];
  if (state.controller == nullptr) {
    return;
  }
  // Rates below 4 Hz would not fit a byte of milliseconds; they get the longest period it holds.
  const auto period =
      static_cast<std::uint8_t>(reportRateHz != 0 ? std::min(1000 / reportRateHz, 255) : 0);
  switch (motionType) {
  case LI_MOTION_TYPE_GYRO:
    state.gyroReportPeriodMs = period;
    SDL_GameControllerSetSensorEnabled(state.controller, SDL_SENSOR_GYRO,
                                       reportRateHz != 0 ? SDL_TRUE : SDL_FALSE);
    break;
  case LI_MOTION_TYPE_ACCEL:
    state.accelReportPeriodMs = period;
    SDL_GameControllerSetSensorEnabled(state.controller, SDL_SENSOR_ACCEL,
                                       reportRateHz != 0 ? SDL_TRUE : SDL_FALSE);
    break;
  default:
    break;
  }
}

void SdlInputHandler::rumble(unsigned short controllerNumber, unsigned short lowFreqMotor,
                             unsigned short highFreqMotor) {
  if (controllerNumber >= k_MaxGamepads || m_GamepadState[controllerNumber].controller == nullptr) {
    return;
  }
  // Renewed by the host's next request; a lost stop ends by itself.
  SDL_GameControllerRumble(m_GamepadState[controllerNumber].controller, lowFreqMotor, highFreqMotor,
                           k_RumbleDurationMs);
}

void SdlInputHandler::rumbleTriggers(unsigned short controllerNumber, unsigned short leftTrigger,
                                     unsigned short rightTrigger) {
  if (controllerNumber >= k_MaxGamepads || m_GamepadState[controllerNumber].controller == nullptr) {
    return;
  }
  SDL_GameControllerRumbleTriggers(m_GamepadState[controllerNumber].controller, leftTrigger,
                                   rightTrigger, k_RumbleDurationMs);
}

void SdlInputHandler::setControllerLED(unsigned short controllerNumber, unsigned char r,
                                       unsigned char g, unsigned char b) {
  if (controllerNumber >= k_MaxGamepads || m_GamepadState[controllerNumber].controller == nullptr) {
    return;
  }
  SDL_GameControllerSetLED(m_GamepadState[controllerNumber].controller, r, g, b);
}

void SdlInputHandler::setAdaptiveTriggers(unsigned short controllerNumber, unsigned char* report) {
  if (controllerNumber < k_MaxGamepads && m_GamepadState[controllerNumber].controller != nullptr &&
      SDL_GameControllerGetType(m_GamepadState[controllerNumber].controller) ==
          SDL_CONTROLLER_TYPE_PS5) {
    SDL_GameControllerSendEffect(m_GamepadState[controllerNumber].controller, report,
                                 k_DualSenseReportSize);
  }
  SDL_free(report);
}

void SdlInputHandler::handleJoystickArrivalEvent(SDL_JoyDeviceEvent* event) {
  if (SDL_IsGameController(event->which)) {
    return;
  }
  const char* name = SDL_JoystickNameForIndex(event->which);
  const QByteArray guid = guidText(SDL_JoystickGetDeviceGUID(event->which)).toLatin1();
  SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Joystick discovered with no mapping: %s %s",
              name != nullptr ? name : "<UNKNOWN>", guid.constData());
  SDL_Joystick* joystick = SDL_JoystickOpen(event->which);
  if (joystick == nullptr) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Unable to open joystick for query: %s",
                SDL_GetError());
    return;
  }
  SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
              "Number of axes: %d | Number of buttons: %d | Number of hats: %d",
              SDL_JoystickNumAxes(joystick), SDL_JoystickNumButtons(joystick),
              SDL_JoystickNumHats(joystick));
  SDL_JoystickClose(joystick);
}

QString SdlInputHandler::getUnmappedGamepads() {
  QString ret;
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION,
                 "SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) failed: %s", SDL_GetError());
    return ret;
  }
  MappingManager().applyMappings();

  for (int i = 0; i < SDL_NumJoysticks(); i++) {
    if (SDL_IsGameController(i)) {
      continue;
    }
    const char* name = SDL_JoystickNameForIndex(i);
    const QByteArray guid = guidText(SDL_JoystickGetDeviceGUID(i)).toLatin1();
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Unmapped joystick: %s %s",
                name != nullptr ? name : "<UNKNOWN>", guid.constData());
    SDL_Joystick* joystick = SDL_JoystickOpen(i);
    if (joystick == nullptr) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Unable to open joystick for query: %s",
                  SDL_GetError());
      continue;
    }
    const int axes = SDL_JoystickNumAxes(joystick);
    const int buttons = SDL_JoystickNumButtons(joystick);
    const int hats = SDL_JoystickNumHats(joystick);
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION,
                "Number of axes: %d | Number of buttons: %d | Number of hats: %d", axes, buttons,
                hats);
    if (axes >= 4 && axes <= 8 && buttons >= 8 && hats <= 1) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION,
                  "Joystick likely to be an unmapped game controller");
      if (!ret.isEmpty()) {
        ret += QStringLiteral(", ");
      }
      ret += QString::fromUtf8(name != nullptr ? name : "<UNKNOWN>");
    }
    SDL_JoystickClose(joystick);
  }

  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  // The scan's own arrivals are not the stream's.
  SDL_FlushEvent(SDL_JOYDEVICEADDED);
  SDL_FlushEvent(SDL_JOYDEVICEREMOVED);
  SDL_FlushEvent(SDL_CONTROLLERDEVICEADDED);
  SDL_FlushEvent(SDL_CONTROLLERDEVICEREMOVED);
  SDL_FlushEvent(SDL_CONTROLLERDEVICEREMAPPED);
  return ret;
}
