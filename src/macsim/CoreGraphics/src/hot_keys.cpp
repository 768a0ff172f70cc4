#include "CoreGraphics/CGSHotKeys.h"

#include <Metal/macsim_gl_worker.h>
#include <SDL.h>

#include <mutex>

namespace {
std::mutex g_mutex;
CGSGlobalHotKeyOperatingMode g_mode = kCGSGlobalHotKeyEnable;
std::uint32_t g_grabbed = 0; // the SDL window holding the keyboard, 0 for none
constexpr CGSConnectionID default_connection = 1;
} // namespace

CGSConnectionID _CGSDefaultConnection() { return default_connection; }

CGError CGSSetGlobalHotKeyOperatingMode(CGSConnectionID connection, CGSGlobalHotKeyOperatingMode mode) {
  if (connection != default_connection) return kCGErrorInvalidConnection;
  if (mode > kCGSGlobalHotKeyDisable) return kCGErrorIllegalArgument;
  std::string error;
  auto w = macsim::mtl::shared_worker(&error);
  if (!w) return kCGErrorInvalidConnection;
  const std::lock_guard lock(g_mutex);
  w->run_promptly([&] {
    if (auto* held = static_cast<SDL_Window*>(w->window_from_id(g_grabbed))) {
      SDL_SetWindowKeyboardGrab(held, SDL_FALSE);
    }
    g_grabbed = 0;
    if (mode == kCGSGlobalHotKeyDisable) {
      if (SDL_Window* focus = SDL_GetKeyboardFocus()) {
        SDL_SetWindowKeyboardGrab(focus, SDL_TRUE);
        g_grabbed = SDL_GetWindowID(focus);
      }
    }
  });
  g_mode = mode;
  return kCGErrorSuccess;
}

CGError CGSGetGlobalHotKeyOperatingMode(CGSConnectionID connection, CGSGlobalHotKeyOperatingMode* mode) {
  if (connection != default_connection || !mode) return kCGErrorIllegalArgument;
  const std::lock_guard lock(g_mutex);
  *mode = g_mode;
  return kCGErrorSuccess;
}
