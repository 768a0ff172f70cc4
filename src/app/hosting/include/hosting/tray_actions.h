#pragma once
// What the tray's entries do when chosen: open the main window, start the hosting actions,
// switch launch at login, quit.

#include "webshell/app.h"

#include <string>

namespace host {

// The tray menu handler: acts on the ids of the tray's entries, ignores every other id. Runs
// on the event loop; the hosting actions are started as tasks and not waited for.
void on_tray_menu_event(const webshell::App& app, const std::string& id);

// Hands the tray's chosen entries to `on_tray_menu_event` (a managed state the tray reads).
void install_tray_actions(const webshell::App& app);

} // namespace host
