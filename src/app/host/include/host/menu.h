#pragma once
// The application menu: Kestrove, Edit, View and Window, built once at set-up. The standard
// items act through the platform; the three custom ones reach the menu-event handler.

#include "webshell/app.h"

#include <memory>
#include <string>

class NSMenu;

namespace host {

inline constexpr const char* open_settings_id = "open-settings";
inline constexpr const char* toggle_fullscreen_id = "toggle-fullscreen";
inline constexpr const char* close_window_id = "close-window";

// The menu bar's four submenus and their entries.
std::shared_ptr<NSMenu> app_menu();
// Builds the menu and installs it as the application's menu: empty on success, else why not.
std::string install_app_menu(const webshell::App& app);

} // namespace host
