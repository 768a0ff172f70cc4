#include "wmutils.h"

#include <SDL.h>

#include <atomic>

namespace {
// 0 not probed yet; bit 0 = known, bit 1 = the answer.
std::atomic<int> s_UsableBoundsAnswer{0};
} // namespace

bool WMUtils::isRunningWindowManager()
{
  return true;
}

bool WMUtils::isRunningWayland()
{
  return false;
}

bool WMUtils::isRunningProprietaryDriverX11()
{
  return false;
}

bool WMUtils::supportsDesktopGLWithEGL()
{
  return true;
}

QString WMUtils::getDrmCardOverride()
{
  return QString();
}

bool WMUtils::isRunningDesktopEnvironment()
{
  bool ok = false;
  const int value = qEnvironmentVariableIntValue("HAS_DESKTOP_ENVIRONMENT", &ok);
  return !(ok && value == 0);
}

bool WMUtils::isGpuSlow()
{
  bool ok = false;
  const int value = qEnvironmentVariableIntValue("GL_IS_SLOW", &ok);
  return ok && value != 0;
}

bool WMUtils::hasDisplayUsableBounds()
{
  const int cached = s_UsableBoundsAnswer.load();
  if (cached & 1) {
    return (cached & 2) != 0;
  }

  // Two threads probing at once compute the same answer and store it twice.
  const int displays = SDL_GetNumVideoDisplays();
  for (int i = 0; i < displays; i++) {
    SDL_Rect bounds;
    SDL_Rect usable;
    if (SDL_GetDisplayBounds(i, &bounds) != 0) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "SDL_GetDisplayBounds(%d) failed: %s", i, SDL_GetError());
      continue;
    }
    if (SDL_GetDisplayUsableBounds(i, &usable) != 0) {
      SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "SDL_GetDisplayUsableBounds(%d) failed: %s", i, SDL_GetError());
      continue;
    }
    if (bounds.x != usable.x || bounds.y != usable.y || bounds.w != usable.w || bounds.h != usable.h) {
      s_UsableBoundsAnswer.store(3);
      return true;
    }
  }
  s_UsableBoundsAnswer.store(1);
  return false;
}
