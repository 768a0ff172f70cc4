#include "streamutils.h"

#include "playerlog.h"

#include <CoreGraphics/CoreGraphics.h>

#include <cmath>
#include <cstring>

Uint32 StreamUtils::getPlatformWindowFlags()
{
  return SDL_WINDOW_VULKAN;
}

SDL_Window* StreamUtils::createTestWindow()
{
  SDL_StopTextInput();
  const char* driver = SDL_GetCurrentVideoDriver();
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (driver != nullptr && std::strcmp(driver, "KMSDRM") == 0) {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  }
  SDL_Window* window = SDL_CreateWindow("", 0, 0, 1280, 720, flags | getPlatformWindowFlags());
  if (window == nullptr) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Failed to create test window with platform flags: %s", SDL_GetError());
    window = SDL_CreateWindow("", 0, 0, 1280, 720, flags);
  }
  return window;
}

void StreamUtils::scaleSourceToDestinationSurface(SDL_Rect* src, SDL_Rect* dst)
{
  const int dstH = static_cast<int>(std::ceil(static_cast<float>(dst->w) * src->h / src->w));
  const int dstW = static_cast<int>(std::ceil(static_cast<float>(dst->h) * src->w / src->h));
  if (dstH > dst->h) {
    // Pillar-box.
    dst->x += (dst->w - dstW) / 2;
    dst->w = dstW;
  } else {
    // Letter-box.
    dst->y += static_cast<int>(std::floor((dst->h - dstH) / 2.0f));
    dst->h = dstH;
  }
}

void StreamUtils::screenSpaceToNormalizedDeviceCoords(SDL_FRect* rect, int viewportWidth, int viewportHeight)
{
  const float halfWidth = static_cast<float>(viewportWidth) / 2;
  const float halfHeight = static_cast<float>(viewportHeight) / 2;
  rect->x = rect->x / halfWidth - 1.0f;
  rect->y = rect->y / halfHeight - 1.0f;
  rect->w = rect->w / halfWidth;
  rect->h = rect->h / halfHeight;
}

void StreamUtils::screenSpaceToNormalizedDeviceCoords(SDL_Rect* src, SDL_FRect* dst, int viewportWidth,
                                                      int viewportHeight)
{
  dst->x = static_cast<float>(src->x);
  dst->y = static_cast<float>(src->y);
  dst->w = static_cast<float>(src->w);
  dst->h = static_cast<float>(src->h);
  screenSpaceToNormalizedDeviceCoords(dst, viewportWidth, viewportHeight);
}

int StreamUtils::getDisplayRefreshRate(SDL_Window* window)
{
  int displayIndex = SDL_GetWindowDisplayIndex(window);
  if (displayIndex < 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "Failed to get current display: %s", SDL_GetError());
    displayIndex = 0;
  }

  SDL_DisplayMode mode;
  if ((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN) {
    // Exclusive full screen: the window's own mode is the display's.
    if (SDL_GetWindowDisplayMode(window, &mode) != 0) {
      SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_GetWindowDisplayMode() failed: %s", SDL_GetError());
      return 60;
    }
  } else if (SDL_GetCurrentDisplayMode(displayIndex, &mode) != 0) {
    SDL_LogError(SDL_LOG_CATEGORY_APPLICATION, "SDL_GetCurrentDisplayMode() failed: %s", SDL_GetError());
    return 60;
  }

  if (mode.refresh_rate == 0) {
    SDL_LogWarn(SDL_LOG_CATEGORY_APPLICATION, "Refresh rate unknown; assuming 60 Hz");
    return 60;
  }
  return mode.refresh_rate;
}

bool StreamUtils::hasFastAes()
{
  return true;
}

bool StreamUtils::getNativeDesktopMode(int displayIndex, SDL_DisplayMode* mode, SDL_Rect* safeArea)
{
  constexpr uint32_t k_MaxDisplays = 16;
  CGDirectDisplayID displayIds[k_MaxDisplays];
  uint32_t displayCount = 0;
  if (CGGetActiveDisplayList(k_MaxDisplays, displayIds, &displayCount) != kCGErrorSuccess || displayIndex < 0 ||
      static_cast<uint32_t>(displayIndex) >= displayCount) {
    return false;
  }
  const CGDirectDisplayID display = displayIds[displayIndex];

  SDL_zerop(mode);
  CFArrayRef modes = CGDisplayCopyAllDisplayModes(display, nullptr);
  const CFIndex modeCount = modes != nullptr ? CFArrayGetCount(modes) : 0;
  for (CFIndex i = 0; i < modeCount; i++) {
    auto cgMode = static_cast<CGDisplayModeRef>(CFArrayGetValueAtIndex(modes, i));
    if ((CGDisplayModeGetIOFlags(cgMode) & kDisplayModeNativeFlag) != 0) {
      mode->w = static_cast<int>(CGDisplayModeGetPixelWidth(cgMode));
      mode->h = static_cast<int>(CGDisplayModeGetPixelHeight(cgMode));
      break;
    }
  }

  safeArea->x = 0;
  safeArea->y = 0;
  safeArea->w = mode->w;
  safeArea->h = mode->h;

  if (CGDisplayIsBuiltin(display)) {
    // A slightly shorter mode of the native width is the area below the camera housing.
    for (CFIndex i = 0; i < modeCount; i++) {
      auto cgMode = static_cast<CGDisplayModeRef>(CFArrayGetValueAtIndex(modes, i));
      const int width = static_cast<int>(CGDisplayModeGetPixelWidth(cgMode));
      const int height = static_cast<int>(CGDisplayModeGetPixelHeight(cgMode));
      if (width == mode->w && height != mode->h && height >= mode->h - 100) {
        safeArea->w = width;
        safeArea->h = height;
      }
    }
  }
  if (modes != nullptr) {
    CFRelease(modes);
  }

  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
    // SDL's own record of that mode carries its refresh rate and pixel format.
    const int sdlModes = SDL_GetNumDisplayModes(displayIndex);
    for (int i = 0; i < sdlModes; i++) {
      SDL_DisplayMode sdlMode;
      if (SDL_GetDisplayMode(displayIndex, i, &sdlMode) == 0 && sdlMode.w == mode->w && sdlMode.h == mode->h &&
          sdlMode.refresh_rate >= mode->refresh_rate) {
        *mode = sdlMode;
        break;
      }
    }
  }
  return true;
}

void StreamUtils::enterAsyncLoggingMode()
{
  g_AsyncLoggingEnabled.fetch_add(1);
}

void StreamUtils::exitAsyncLoggingMode()
{
  g_AsyncLoggingEnabled.fetch_sub(1);
}

void StreamUtils::releaseSdlStorageAtThreadEnd()
{
  struct release_t {
    bool armed = false;
    ~release_t()
    {
      if (armed) {
        SDL_TLSCleanup();
      }
    }
  };
  thread_local release_t release;
  release.armed = true;
}
