#pragma once
// Window titles as an X window manager reads them. SDL converts a title through the process's
// C locale, which stays "C" in the player, so a title beyond ASCII reached the window manager
// as UTF-8 bytes labelled Latin-1 and without _NET_WM_NAME. The shell writes both names itself.

#include <string>
#include <string_view>

#include <SDL.h>

namespace macsim::shell::x11_title {

// Sets _NET_WM_NAME (UTF8_STRING, the title's bytes) and WM_NAME (STRING, its Latin-1 form) of
// a window on X11. Called on the thread that owns SDL video; other video drivers are left alone.
void apply(SDL_Window* window, const std::string& title);

// The Latin-1 form of UTF-8 text: '?' for each character Latin-1 lacks and for each byte that
// is not part of a well-formed character.
std::string latin1(std::string_view utf8);

} // namespace macsim::shell::x11_title
