#pragma once
// The app menu's activations and the global shortcuts. Until the hosting code lands the app
// has no menu item or shortcut of its own, and these handlers leave every event alone.

#include "webshell/app.h"
#include "webshell/plugins.h"

#include <string>

namespace host {

void on_menu_event(const webshell::App& app, const std::string& id);
void on_shortcut(const webshell::App& app, const webshell::Shortcut& shortcut,
                 webshell::ShortcutState state);

} // namespace host
