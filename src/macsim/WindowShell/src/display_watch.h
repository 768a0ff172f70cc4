#pragma once
// The shell's own side of display loss: each window's X connection ends the run through the
// program's handler, once the program has set one.

struct SDL_Window;

namespace macsim::shell {

void watch_window_display(SDL_Window* window);

} // namespace macsim::shell
