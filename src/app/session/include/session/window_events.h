#pragma once
// Events of the app's windows. The cases that act on them (the main window's state, the
// pill's placement, sharing when the main window closes, join windows going away) come
// with the play sessions; until then every event is left alone.

#include "webshell/app.h"

#include <string>

namespace session {

void on_window_event(const webshell::App& app, const std::string& label,
                     const webshell::WindowEvent& event);

} // namespace session
