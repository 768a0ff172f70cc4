#pragma once
// The main window's state as the page's custom title bar shows it, and its hand-over to the
// page.

#include <string>

namespace webshell {
class Window;
}

namespace shell {

// {"mode":"macos","maximized":<bool>,"fullscreen":<bool>} as compact JSON text, in that order.
std::string window_state_json(bool maximized, bool fullscreen);
// The same for the window as it is now; a query that fails counts as false.
std::string window_state_json(const webshell::Window& window);

// Runs the page's onWindowState hook with `state_json`; a page without the hook ignores it.
void tell_window_state(const webshell::Window& window, const std::string& state_json);

} // namespace shell
