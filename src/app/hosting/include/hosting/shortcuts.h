#pragma once
// The two global shortcuts that answer guests: Control+F1 lets everyone waiting in, Control+F3
// removes every guest. They are grabbed only while someone is connected or waiting.

#include "webshell/app.h"
#include "webshell/plugins.h"

namespace host {

// The shortcut plugin's handler: a press starts the guest action as a task; a release does
// nothing.
void on_shortcut(const webshell::App& app, const webshell::Shortcut& shortcut,
                 webshell::ShortcutState state);

// Grabs both keys when `wanted` and Control+F1 is not held yet; lets both go when not wanted
// and Control+F1 is held. A failed grab is logged and tried again on the next call.
void want_shortcuts(const webshell::App& app, bool wanted);

// Makes the supervisor's shortcut hook call `want_shortcuts` (the hooks must be installed).
void install_shortcuts(const webshell::App& app);

} // namespace host
