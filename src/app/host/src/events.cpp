#include "host/events.h"

#include "core/windows.h"
#include "host/menu.h"

#include <optional>

namespace host {
namespace {

std::optional<webshell::Window> focused_window(const webshell::App& app) {
  for (const auto& window : app.windows()) {
    if (window.is_focused().value_or(false)) {
      return window;
    }
  }
  return std::nullopt;
}

} // namespace

void on_menu_event(const webshell::App& app, const std::string& id) {
  if (id == open_settings_id) {
    core::show_main_window(app);
    if (auto main = app.get_window(core::main_label)) {
      main->eval("window.tallowfen && window.tallowfen.selectTab && "
                 "window.tallowfen.selectTab('settings')");
    }
  } else if (id == toggle_fullscreen_id) {
    if (auto window = focused_window(app)) {
      const auto fullscreen = window->is_fullscreen();
      window->set_fullscreen(!(fullscreen && *fullscreen));
    }
  } else if (id == close_window_id) {
    if (auto window = focused_window(app)) {
      window->close();
    }
  }
}

} // namespace host
