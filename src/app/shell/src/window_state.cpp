#include "shell/window_state.h"

#include "webshell/window.h"

#include <nlohmann/json.hpp>

namespace shell {

std::string window_state_json(bool maximized, bool fullscreen) {
  // The page reads the keys in this order.
  nlohmann::ordered_json state;
  state["mode"] = "macos";
  state["maximized"] = maximized;
  state["fullscreen"] = fullscreen;
  return state.dump();
}

std::string window_state_json(const webshell::Window& window) {
  const bool maximized = window.is_maximized().value_or(false);
  return window_state_json(maximized, window.is_fullscreen().value_or(false));
}

void tell_window_state(const webshell::Window& window, const std::string& state_json) {
  window.eval("window.tallowfen && window.tallowfen.onWindowState && window.tallowfen.onWindowState(" +
              state_json + ")");
}

} // namespace shell
