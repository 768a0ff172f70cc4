#pragma once
// Where the pointer is over a window, as the X server sees it now. SDL's own position is the
// one its last pointer event gave, relative to the window where the window was then: a
// pointer that rests while the window moves or changes size (a full-screen window appears
// at its windowed size under the pointer, then fills the screen) sends no event, and SDL's
// position stays where the window used to be.

#include <optional>
#include <utility>

struct SDL_Window;

namespace macsim::shell::x11_pointer {

// The pointer in the window's pixels from its top left, on the window's X display; none on
// another video driver or when the server cannot say. Called on the thread that owns SDL video.
std::optional<std::pair<int, int>> in_window(SDL_Window* window);

} // namespace macsim::shell::x11_pointer
