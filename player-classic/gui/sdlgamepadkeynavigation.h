#pragma once
// Gamepad-to-key navigation of the legacy interface pages, a QML singleton made with the
// engine's preferences object. While enabled and while the window has focus it polls SDL's game
// controllers every 50 ms and turns buttons and left-stick pushes into key events for the
// focused window, so that the pages need only keyboard handling.

#include <QEvent>
#include <QList>
#include <QObject>
#include <QTimer>

#include <SDL_gamecontroller.h>
#include <SDL_stdinc.h>

class StreamingPreferences;

class SdlGamepadKeyNavigation : public QObject {
  Q_OBJECT

public:
  explicit SdlGamepadKeyNavigation(StreamingPreferences* prefs);
  ~SdlGamepadKeyNavigation() override;

  // Opens the connected gamepads and holds SDL's game controller subsystem; nothing when
  // already enabled.
  Q_INVOKABLE void enable();
  // Closes the gamepads and releases the subsystem; nothing when not enabled.
  Q_INVOKABLE void disable();
  Q_INVOKABLE void notifyWindowFocus(bool hasFocus);
  // In UI navigation mode A sends Space and the vertical directions move by Tab.
  Q_INVOKABLE void setUiNavMode(bool settingsMode);
  // Joysticks SDL knows as game controllers now, open or not.
  Q_INVOKABLE int getConnectedGamepads();

private slots:
  void onPollingTimerFired();

private:
  void updateTimerState();
  void sendKey(QEvent::Type type, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  void sendButtonKey(QEvent::Type type, SDL_GameControllerButton button);
  void openGamepad(int deviceIndex);

  StreamingPreferences* m_Prefs;
  QTimer* m_PollingTimer;
  QList<SDL_GameController*> m_Gamepads;
  bool m_Enabled = false;
  bool m_UiNavMode = false;
  bool m_FirstPoll = false;
  bool m_HasFocus = false;
  Uint32 m_LastAxisNavigationEventTime = 0;
};
