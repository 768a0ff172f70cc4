#pragma once
// The application menu's activations. The global shortcuts answer guests, so their handler
// lives with the hosting actions (hosting/shortcuts.h).

#include "webshell/app.h"

#include <string>

namespace host {

void on_menu_event(const webshell::App& app, const std::string& id);

} // namespace host
