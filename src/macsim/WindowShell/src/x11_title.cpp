#include "x11_title.h"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>

#include <utf8/utf8.h>

namespace macsim::shell::x11_title {

namespace {

void set_text(Display* display, ::Window window, Atom name, Atom type, const std::string& bytes) {
  XChangeProperty(display, window, name, type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

} // namespace

std::string latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // A byte that begins no well-formed character is one '?'.
    const auto character = utf8::decode(text);
    out.push_back(character.valid && character.code_point <= 0xFF ? static_cast<char>(character.code_point)
                                                                   : '?');
    text.remove_prefix(character.valid ? character.length : 1);
  }
  return out;
}

void apply(SDL_Window* window, const std::string& title) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  const ::Window id = info.info.x11.window;
  set_text(display, id, XInternAtom(display, "_NET_WM_NAME", False), XInternAtom(display, "UTF8_STRING", False),
           title);
  set_text(display, id, XA_WM_NAME, XA_STRING, latin1(title));
  XFlush(display);
}

} // namespace macsim::shell::x11_title
