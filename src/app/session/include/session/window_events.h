#pragma once
// Events of the app's windows. A join window that goes away takes its connection to the host
// with it; the other cases (the main window's state, the pill's placement, sharing when the
// main window closes) come with the features they serve.

#include "webshell/app.h"

#include <string>

namespace session {

void on_window_event(const webshell::App& app, const std::string& label,
                     const webshell::WindowEvent& event);

} // namespace session
