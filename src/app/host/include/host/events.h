#pragma once
// The application menu's activations and the global shortcuts (none of the app's own yet).

#include "webshell/app.h"
#include "webshell/plugins.h"

#include <string>

namespace host {

void on_menu_event(const webshell::App& app, const std::string& id);
void on_shortcut(const webshell::App& app, const webshell::Shortcut& shortcut,
                 webshell::ShortcutState state);

} // namespace host
