#include "sdlgamepadkeynavigation.h"

#include "streaming/input/mappingmanager.h"
#include "streamingpreferences.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

#include <SDL.h>

#include <utility>

namespace {

constexpr int k_PollIntervalMs = 50;
// Past this the left stick counts as pushed; the full range is about ±32767.
constexpr Sint16 k_AxisThreshold = 30000;
// A held stick repeats its key this often.
constexpr Uint32 k_AxisRepeatMs = 150;

} // namespace

SdlGamepadKeyNavigation::SdlGamepadKeyNavigation(StreamingPreferences* prefs)
    : m_Prefs(prefs), m_PollingTimer(new QTimer(this)) {
  connect(m_PollingTimer, &QTimer::timeout, this, &SdlGamepadKeyNavigation::onPollingTimerFired);
}

SdlGamepadKeyNavigation::~SdlGamepadKeyNavigation() {
  disable();
}

void SdlGamepadKeyNavigation::enable() {
  if (m_Enabled) {
    return;
  }

  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION,
                 "SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) failed: %s", SDL_GetError());
    return;
  }

  MappingManager mappingManager;
  mappingManager.applyMappings();

  // The subsystem's start announces every gamepad already there; they are opened below.
  SDL_JoystickUpdate();
  SDL_FlushEvent(SDL_CONTROLLERDEVICEADDED);

  for (int i = 0; i < SDL_NumJoysticks(); i++) {
    if (SDL_IsGameController(i)) {
      SDL_GameController* gc = SDL_GameControllerOpen(i);
      if (gc != nullptr) {
        m_Gamepads.append(gc);
      }
    }
  }

  m_Enabled = true;
  updateTimerState();
}

void SdlGamepadKeyNavigation::disable() {
  if (!m_Enabled) {
    return;
  }

  m_Enabled = false;
  updateTimerState();

  for (SDL_GameController* gc : std::as_const(m_Gamepads)) {
    SDL_GameControllerClose(gc);
  }
  m_Gamepads.clear();

  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void SdlGamepadKeyNavigation::notifyWindowFocus(bool hasFocus) {
  m_HasFocus = hasFocus;
  updateTimerState();
}

void SdlGamepadKeyNavigation::setUiNavMode(bool settingsMode) {
  m_UiNavMode = settingsMode;
}

int SdlGamepadKeyNavigation::getConnectedGamepads() {
  int count = 0;
  for (int i = 0; i < SDL_NumJoysticks(); i++) {
    if (SDL_IsGameController(i)) {
      count++;
    }
  }
  return count;
}

void SdlGamepadKeyNavigation::updateTimerState() {
  if (m_PollingTimer->isActive() && (!m_HasFocus || !m_Enabled)) {
    m_PollingTimer->stop();
  } else if (!m_PollingTimer->isActive() && m_HasFocus && m_Enabled) {
    // Buttons pressed while nobody polled must not act on the page that has focus now.
    m_FirstPoll = true;
    m_PollingTimer->start(k_PollIntervalMs);
  }
}

void SdlGamepadKeyNavigation::openGamepad(int deviceIndex) {
  SDL_GameController* gc = SDL_GameControllerOpen(deviceIndex);
  if (gc == nullptr) {
    return;
  }
  // An open gamepad comes back as the same handle with one more reference.
  if (m_Gamepads.contains(gc)) {
    SDL_GameControllerClose(gc);
    return;
  }
  m_Gamepads.append(gc);
}

void SdlGamepadKeyNavigation::onPollingTimerFired() {
  SDL_JoystickUpdate();

  if (m_FirstPoll) {
    SDL_FlushEvent(SDL_CONTROLLERBUTTONDOWN);
    SDL_FlushEvent(SDL_CONTROLLERBUTTONUP);
    m_FirstPoll = false;
  }

  SDL_Event event;
  while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
    switch (event.type) {
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      sendButtonKey(event.type == SDL_CONTROLLERBUTTONDOWN ? QEvent::KeyPress : QEvent::KeyRelease,
                    static_cast<SDL_GameControllerButton>(event.cbutton.button));
      break;
    case SDL_CONTROLLERDEVICEADDED:
      openGamepad(event.cdevice.which);
      break;
    case SDL_QUIT:
      QCoreApplication::quit();
      break;
    default:
      // Removed gamepads keep their handle until disable closes it.
      break;
    }
  }

  for (SDL_GameController* gc : std::as_const(m_Gamepads)) {
    const Sint16 x = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTX);
    const Sint16 y = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTY);
    // Unsigned difference: right across the tick counter's wrap.
    if (SDL_GetTicks() - m_LastAxisNavigationEventTime < k_AxisRepeatMs) {
      continue;
    }

    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    if (y < -k_AxisThreshold) {
      key = m_UiNavMode ? Qt::Key_Tab : Qt::Key_Up;
      if (m_UiNavMode) {
        modifiers = Qt::ShiftModifier;
      }
    } else if (y > k_AxisThreshold) {
      key = m_UiNavMode ? Qt::Key_Tab : Qt::Key_Down;
    } else if (x < -k_AxisThreshold) {
      key = Qt::Key_Left;
    } else if (x > k_AxisThreshold) {
      key = Qt::Key_Right;
    } else {
      continue;
    }

    sendKey(QEvent::KeyPress, key, modifiers);
    sendKey(QEvent::KeyRelease, key, modifiers);
    m_LastAxisNavigationEventTime = SDL_GetTicks();
  }
}

void SdlGamepadKeyNavigation::sendButtonKey(QEvent::Type type, SDL_GameControllerButton button) {
  const bool swap = m_Prefs != nullptr && m_Prefs->swapFaceButtons;
  if (swap) {
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A:
      button = SDL_CONTROLLER_BUTTON_B;
      break;
    case SDL_CONTROLLER_BUTTON_B:
      button = SDL_CONTROLLER_BUTTON_A;
      break;
    case SDL_CONTROLLER_BUTTON_X:
      button = SDL_CONTROLLER_BUTTON_Y;
      break;
    case SDL_CONTROLLER_BUTTON_Y:
      button = SDL_CONTROLLER_BUTTON_X;
      break;
    default:
      break;
    }
  }

  switch (button) {
  case SDL_CONTROLLER_BUTTON_A:
    sendKey(type, m_UiNavMode ? Qt::Key_Space : Qt::Key_Return);
    break;
  case SDL_CONTROLLER_BUTTON_B:
    sendKey(type, Qt::Key_Escape);
    break;
  case SDL_CONTROLLER_BUTTON_X:
    sendKey(type, Qt::Key_Menu);
    break;
  case SDL_CONTROLLER_BUTTON_Y:
  case SDL_CONTROLLER_BUTTON_START:
    // Opens the settings even where a focused control consumes Menu.
    sendKey(type, Qt::Key_Hangup);
    break;
  case SDL_CONTROLLER_BUTTON_DPAD_UP:
    if (m_UiNavMode) {
      sendKey(type, Qt::Key_Tab, Qt::ShiftModifier);
    } else {
      sendKey(type, Qt::Key_Up);
    }
    break;
  case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
    sendKey(type, m_UiNavMode ? Qt::Key_Tab : Qt::Key_Down);
    break;
  case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
    sendKey(type, Qt::Key_Left);
    break;
  case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
    sendKey(type, Qt::Key_Right);
    break;
  default:
    break;
  }
}

void SdlGamepadKeyNavigation::sendKey(QEvent::Type type, Qt::Key key,
                                      Qt::KeyboardModifiers modifiers) {
  QWindow* focusWindow = QGuiApplication::focusWindow();
  if (focusWindow == nullptr) {
    return;
  }
  QKeyEvent event(type, key, modifiers, QString(), false, 1);
  QCoreApplication::sendEvent(focusWindow, &event);
}
