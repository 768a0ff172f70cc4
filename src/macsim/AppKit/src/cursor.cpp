#include "AppKit/NSCursor.h"

#include <Metal/macsim_gl_worker.h>
#include <SDL.h>

#include <mutex>

namespace {

std::mutex g_mutex;
int g_hidden = 0; // hides not yet matched by an unhide

void apply(bool show) {
  std::string error;
  if (auto w = macsim::mtl::shared_worker(&error)) {
    w->run([&] { SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE); });
  }
}

} // namespace

void NSCursor::hide() {
  const std::lock_guard lock(g_mutex);
  if (g_hidden++ == 0) apply(false);
}

void NSCursor::unhide() {
  const std::lock_guard lock(g_mutex);
  if (g_hidden == 0) return;
  if (--g_hidden == 0) apply(true);
}

bool NSCursor::macsim_isHidden() {
  const std::lock_guard lock(g_mutex);
  return g_hidden > 0;
}
