#pragma once
// The engine supervisor task. This first form keeps no watch on the engine yet (the engine
// link's own work brings the checks, the link and the tray updates); it opens the main window
// when set-up asks for it.

#include "webshell/app.h"

namespace host {

// Runs as a task of the async runtime; `open_main_window`: show the main window once.
void engine_supervisor(const webshell::App& app, bool open_main_window);

} // namespace host
