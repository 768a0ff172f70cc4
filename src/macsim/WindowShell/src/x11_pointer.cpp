#include "x11_pointer.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace macsim::shell::x11_pointer {

std::optional<std::pair<int, int>> in_window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  ::Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned int buttons = 0;
  // False also when the pointer is on another screen of the display: then it is over no window here.
  if (!XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &root_x, &root_y, &x, &y, &buttons))
    return std::nullopt;
  return std::pair{x, y};
}

} // namespace macsim::shell::x11_pointer
