#include "CoreGraphics/CGRemoteOperation.h"

#include <Metal/macsim_gl_worker.h>
#include <SDL.h>

#include <atomic>

namespace {
std::atomic<bool> g_fails{false};
std::atomic<bool> g_detached{false};
} // namespace

CGError CGAssociateMouseAndMouseCursorPosition(bool connected) {
  if (g_fails) return kCGErrorCannotComplete;
  std::string error;
  auto w = macsim::mtl::shared_worker(&error);
  if (!w) return kCGErrorInvalidConnection;
  int result = -1;
  w->run_promptly([&] { result = SDL_SetRelativeMouseMode(connected ? SDL_FALSE : SDL_TRUE); });
  if (result != 0) return kCGErrorFailure;
  g_detached = !connected;
  return kCGErrorSuccess;
}

namespace macsim::cg {
void set_association_fails(bool fails) { g_fails = fails; }
bool mouse_detached() { return g_detached; }
} // namespace macsim::cg
