#include "streaming/input/input.h"

#include "streaming/input/mappingmanager.h"
#include "streamingpreferences.h"
#include "streamutils.h"

SdlInputHandler::SdlInputHandler(StreamingPreferences& prefs, int streamWidth, int streamHeight)
    : m_StreamWidth(streamWidth), m_StreamHeight(streamHeight),
      m_MultiController(prefs.multiController), m_GamepadMouse(prefs.gamepadMouse),
      m_SwapFaceButtons(prefs.swapFaceButtons), m_AbsoluteTouchMode(prefs.absoluteTouchMode) {
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, prefs.backgroundGamepad ? "1" : "0");

  m_IgnoreDeviceGuids = qEnvironmentVariable("STREAM_IGNORE_DEVICE_GUIDS")
                            .split(QLatin1Char(','), Qt::SkipEmptyParts);

  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_InitSubSystem(SDL_INIT_JOYSTICK) failed: %s",
                 SDL_GetError());
  }

  // Mappings reach SDL before its game controller part starts, so the controllers already
  // attached are judged with them; stale add and remove events of an earlier stream go first.
  MappingManager().applyMappings();
  SDL_FlushEvent(SDL_CONTROLLERDEVICEADDED);
  SDL_FlushEvent(SDL_CONTROLLERDEVICEREMOVED);

  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION,
                 "SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) failed: %s", SDL_GetError());
  }

  m_GamepadMask = getAttachedGamepadMask();
}

SdlInputHandler::~SdlInputHandler() {
  closeGamepads();
  // No timer callback runs on this handler past this point.
  m_Timers.stopAll();
  setCaptureActive(false);

  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "0");
}

SDL_Rect SdlInputHandler::videoRegion() const {
  SDL_Rect src{0, 0, m_StreamWidth, m_StreamHeight};
  SDL_Rect dst{0, 0, 0, 0};
  if (m_Window != nullptr) {
    SDL_GetWindowSize(m_Window, &dst.w, &dst.h);
  }
  StreamUtils::scaleSourceToDestinationSurface(&src, &dst);
  return dst;
}
