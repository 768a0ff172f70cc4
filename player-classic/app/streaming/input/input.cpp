// The input handler's object: construction and destruction, capture and keyboard grab,
// focus, the tool bar's actions, the release of held input and the video region.

#include "streaming/input/input.h"

#include "coachclient.h"
#include "cursorclient.h"
#include "overlaymanager.h"
#include "streaming/input/mappingmanager.h"
#include "streaming/session.h"
#include "streamingpreferences.h"
#include "streamutils.h"
#include "wmutils.h"

#include <protocol/qb_protocol.h>

#include <QByteArray>

#include <utility>

namespace {

QString hintText(const char* name)
{
  const char* value = SDL_GetHint(name);
  return value == nullptr ? QString() : QString::fromUtf8(value);
}

void setHintText(const char* name, const QString& value)
{
  SDL_SetHint(name, value.toUtf8().constData());
}

} // namespace

SdlInputHandler::SdlInputHandler(StreamingPreferences& prefs, int streamWidth, int streamHeight, Ticks ticks,
                                 InputTimers::Scheduler* timers)
    : m_StreamWidth(streamWidth), m_StreamHeight(streamHeight), m_MultiController(prefs.multiController),
      m_GamepadMouse(prefs.gamepadMouse), m_SwapMouseButtons(prefs.swapMouseButtons),
      m_ReverseScrollDirection(prefs.reverseScrollDirection), m_SwapFaceButtons(prefs.swapFaceButtons),
      m_AbsoluteMouseMode(prefs.absoluteMouseMode), m_AbsoluteTouchMode(prefs.absoluteTouchMode),
      m_CaptureSysKeysMode(prefs.captureSysKeysMode), m_Ticks(std::move(ticks)), m_Timers(timers)
{
  // Without a desktop around the stream nothing else wants the system keys.
  if (!WMUtils::isRunningDesktopEnvironment()) {
    m_CaptureSysKeysMode = StreamingPreferences::CSK_ALWAYS;
  }

  // A library that forwards to a newer SDL captures the mouse during drags by itself; plain
  // SDL2 would let go at the window's edge unless the handler captures.
  SDL_version version;
  SDL_GetVersion(&version);
  if (version.major == 2 && version.minor >= 30 && version.patch >= 50) {
    m_ManualMouseCapture = false;
  } else {
    m_ManualMouseCapture = SDL_GetHint("SDL3_VERSION") == nullptr;
    if (m_ManualMouseCapture) {
      SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    }
  }

  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, prefs.backgroundGamepad ? "1" : "0");
  SDL_SetHint(SDL_HINT_ALLOW_ALT_TAB_WHILE_GRABBED, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS4_RUMBLE, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS5_RUMBLE, "1");

  m_OldIgnoreDevices = hintText(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES);
  m_OldIgnoreDevicesExcept = hintText(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT);

  QString ignored = qEnvironmentVariable("STREAM_GAMECONTROLLER_IGNORE_DEVICES");
  if (!ignored.isEmpty() && !ignored.endsWith(QLatin1Char(','))) {
    ignored += QLatin1Char(',');
  }
  ignored += m_OldIgnoreDevices;
  setHintText(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES, ignored);
  setHintText(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT,
              qEnvironmentVariable("STREAM_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT"));

  m_IgnoreDeviceGuids =
      qEnvironmentVariable("STREAM_IGNORE_DEVICE_GUIDS").split(QLatin1Char(','), Qt::SkipEmptyParts);

  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_InitSubSystem(SDL_INIT_JOYSTICK) failed: %s", SDL_GetError());
  }

  // Mappings reach SDL before its controller subsystem starts, so the arrivals it posts for
  // attached controllers are judged with them; stale arrivals of an earlier stream go first.
  applyGamepadMappings();
  SDL_FlushEvents(SDL_CONTROLLERDEVICEADDED, SDL_CONTROLLERDEVICEREMOVED);

  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) failed: %s",
                 SDL_GetError());
  }

  m_GamepadMask = getAttachedGamepadMask();
}

SdlInputHandler::~SdlInputHandler()
{
  closeGamepads();
  // From here no timer callback runs on this handler, nor will one.
  m_Timers.stopAll();

  CursorClient::Client::instance()->setClientDraws(false);

  if (m_HostCursor != nullptr) {
    SDL_SetCursor(SDL_GetDefaultCursor());
    SDL_FreeCursor(m_HostCursor);
    m_HostCursor = nullptr;
  }
  if (m_CrosshairCursor != nullptr) {
    SDL_SetCursor(SDL_GetDefaultCursor());
    SDL_FreeCursor(m_CrosshairCursor);
    m_CrosshairCursor = nullptr;
  }

  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);

  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "0");
  setHintText(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES, m_OldIgnoreDevices);
  setHintText(SDL_HINT_GAMECONTROLLER_IGNORE_DEVICES_EXCEPT, m_OldIgnoreDevicesExcept);
}

void SdlInputHandler::setWindow(SDL_Window* window)
{
  m_Window = window;
}

void SdlInputHandler::setCaptureActive(bool active)
{
  if (active) {
    if (m_AbsoluteMouseMode || SDL_SetRelativeMouseMode(SDL_TRUE) < 0) {
      SDL_ShowCursor(m_MouseCursorCapturedVisibilityState);
      m_AbsoluteCaptureActive = true;
    }

    // The draw mode first: its change forgets the pointer, which the motion below reports.
    syncHostCursorMode();
    // The host pointer goes to where the local cursor already is.
    if (m_AbsoluteMouseMode && m_Window != nullptr) {
      int mouseX = 0;
      int mouseY = 0;
      int windowX = 0;
      int windowY = 0;
      SDL_GetGlobalMouseState(&mouseX, &mouseY);
      SDL_GetWindowPosition(m_Window, &windowX, &windowY);
      mouseX -= windowX;
      mouseY -= windowY;
      if (isMouseInVideoRegion(mouseX, mouseY)) {
        SDL_MouseMotionEvent motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.timestamp = SDL_GetTicks();
        motion.windowID = SDL_GetWindowID(m_Window);
        motion.which = 0;
        motion.state = 0;
        motion.x = mouseX;
        motion.y = mouseY;
        handleMouseMotionEvent(&motion);
      }
    }
  } else if (m_AbsoluteCaptureActive) {
    SDL_ShowCursor(SDL_ENABLE);
    m_AbsoluteCaptureActive = false;
  } else {
    SDL_SetRelativeMouseMode(SDL_FALSE);
  }

  updatePointerRegionLock();
  updateKeyboardGrabState();
  syncHostCursorMode();
  updateHostCursor(false);
}

uint64_t SdlInputHandler::eventMillis(Uint32 timestamp) const
{
  const uint64_t now = QbGetMillis();
  // SDL's stamps are its 32-bit tick count; one from the future is no stamp of SDL's.
  const Uint32 waited = m_Ticks() - timestamp;
  if (timestamp == 0 || waited > 0x7FFFFFFFu) {
    return now;
  }
  return now > waited ? now - waited : 0;
}

bool SdlInputHandler::isCaptureActive()
{
  return SDL_GetRelativeMouseMode() || m_AbsoluteCaptureActive;
}

void SdlInputHandler::updateKeyboardGrabState()
{
  if (m_Window == nullptr) {
    return;
  }
  const Uint32 flags = SDL_GetWindowFlags(m_Window);
  const bool grab = m_CaptureSysKeysMode != StreamingPreferences::CSK_OFF && isCaptureActive() &&
                    ((flags & SDL_WINDOW_FULLSCREEN) != 0 || m_CaptureSysKeysMode != StreamingPreferences::CSK_FULLSCREEN);
  SDL_SetHint(SDL_HINT_WINDOWS_NO_CLOSE_ON_ALT_F4, grab ? "1" : "0");
  SDL_SetWindowKeyboardGrab(m_Window, grab ? SDL_TRUE : SDL_FALSE);
  m_KeyboardGrabbed = grab;
}

bool SdlInputHandler::isSystemKeyCaptureActive()
{
  if (m_CaptureSysKeysMode == StreamingPreferences::CSK_OFF || m_Window == nullptr) {
    return false;
  }
  const Uint32 flags = SDL_GetWindowFlags(m_Window);
  return (flags & SDL_WINDOW_INPUT_FOCUS) != 0 && m_KeyboardGrabbed &&
         (m_CaptureSysKeysMode != StreamingPreferences::CSK_FULLSCREEN || (flags & SDL_WINDOW_FULLSCREEN) != 0);
}

void SdlInputHandler::notifyFocusLost()
{
  // A windowed relative-mode stream gives the mouse back; keys never stay down at the host.
  const bool fullScreen = m_Window != nullptr && (SDL_GetWindowFlags(m_Window) & SDL_WINDOW_FULLSCREEN) != 0;
  if (!fullScreen && !m_AbsoluteMouseMode) {
    setCaptureActive(false);
  }
  raiseAllKeys();
}

void SdlInputHandler::notifyFocusGained() {}

void SdlInputHandler::performToolsAction(Tools::Action action)
{
  const bool desktop = WMUtils::isRunningDesktopEnvironment();
  switch (action) {
  case Tools::Action::FullScreen:
    if (desktop) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Tools: full screen");
      if (Session* session = Session::s_ActiveSession.load(); session != nullptr) {
        session->toggleFullscreen();
      }
      raiseAllKeys();
    }
    break;
  case Tools::Action::Stats:
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Tools: stats");
    if (Session* session = Session::s_ActiveSession.load(); session != nullptr) {
      Overlay::OverlayManager& overlays = session->getOverlayManager();
      overlays.setOverlayState(Overlay::OverlayStats, !overlays.isOverlayEnabled(Overlay::OverlayStats));
    }
    break;
  case Tools::Action::MouseKeysBack:
    if (desktop) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Tools: mouse and keys back (capture toggle)");
      setCaptureActive(!isCaptureActive());
      raiseAllKeys();
    }
    break;
  case Tools::Action::KeyboardGrab:
    if (desktop) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Tools: keyboard grab");
      m_CaptureSysKeysMode =
          isSystemKeyCaptureActive() ? StreamingPreferences::CSK_OFF : StreamingPreferences::CSK_ALWAYS;
      updateKeyboardGrabState();
    }
    break;
  case Tools::Action::MouseMode:
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Tools: mouse mode");
    setCaptureActive(false);
    m_AbsoluteMouseMode = !m_AbsoluteMouseMode;
    setCaptureActive(true);
    break;
  case Tools::Action::Cursor:
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Tools: cursor on/off");
    if (SDL_GetRelativeMouseMode()) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Cursor can only be shown in remote desktop mouse mode");
      break;
    }
    m_MouseCursorCapturedVisibilityState = m_MouseCursorCapturedVisibilityState == SDL_DISABLE ? SDL_ENABLE : SDL_DISABLE;
    SDL_ShowCursor(m_MouseCursorCapturedVisibilityState);
    updateHostCursor(false);
    break;
  case Tools::Action::Minimize:
    if (desktop) {
      SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Tools: minimize");
      if (m_Window != nullptr) {
        SDL_MinimizeWindow(m_Window);
      }
    }
    break;
  case Tools::Action::TypeClipboard: {
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Tools: type the clipboard");
    raiseAllKeys();
    char* text = SDL_HasClipboardText() ? SDL_GetClipboardText() : nullptr;
    if (text == nullptr || text[0] == '\0') {
      SDL_free(text);
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "No text in clipboard to paste!");
      break;
    }
    // CR LF becomes LF; a CR on its own stays.
    QByteArray bytes(text);
    SDL_free(text);
    bytes.replace("\r\n", "\n");
    QbSendUtf8TextEvent(bytes.constData(), static_cast<unsigned int>(bytes.size()));
    break;
  }
  case Tools::Action::PointerLock:
    SDL_LogInfo(SDL_LOG_CATEGORY_APPLICATION, "Tools: pointer region lock");
    m_PointerRegionLock = !m_PointerRegionLock;
    m_PointerRegionLockChosen = true;
    updatePointerRegionLock();
    break;
  default:
    break;
  }
}

void SdlInputHandler::releaseHeldInput(bool keyboardAndMouse, bool gamepads)
{
  if (keyboardAndMouse) {
    raiseAllKeys();
    for (int button : {BUTTON_LEFT, BUTTON_MIDDLE, BUTTON_RIGHT, BUTTON_X1, BUTTON_X2}) {
      QbSendMouseButtonEvent(BUTTON_ACTION_RELEASE, button);
    }
  }
  if (gamepads) {
    for (const GamepadState& state : m_GamepadState) {
      if (state.controller != nullptr) {
        QbSendMultiControllerEvent(state.index, static_cast<short>(m_GamepadMask), 0, 0, 0, 0, 0, 0, 0);
      }
    }
  }
}

SDL_Rect SdlInputHandler::videoRegion() const
{
  SDL_Rect src{0, 0, m_StreamWidth, m_StreamHeight};
  SDL_Rect dst{0, 0, 0, 0};
  if (m_Window != nullptr) {
    SDL_GetWindowSize(m_Window, &dst.w, &dst.h);
  }
  StreamUtils::scaleSourceToDestinationSurface(&src, &dst);
  return dst;
}

bool SdlInputHandler::isMouseInVideoRegion(int mouseX, int mouseY, int windowWidth, int windowHeight)
{
  SDL_Rect src{0, 0, m_StreamWidth, m_StreamHeight};
  SDL_Rect dst{0, 0, windowWidth, windowHeight};
  if ((windowWidth < 0 || windowHeight < 0)) {
    dst.w = 0;
    dst.h = 0;
    if (m_Window != nullptr) {
      SDL_GetWindowSize(m_Window, &dst.w, &dst.h);
    }
  }
  StreamUtils::scaleSourceToDestinationSurface(&src, &dst);
  return mouseX >= dst.x && mouseX <= dst.x + dst.w && mouseY >= dst.y && mouseY <= dst.y + dst.h;
}

void SdlInputHandler::applyGamepadMappings()
{
  MappingManager().applyMappings();
}
