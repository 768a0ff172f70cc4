#pragma once
// A join window's part of the app's window events: a join window that goes away takes its
// connection to the host with it, and the session whose browser view it was ends. The app's
// one handler (window_events) hands every destroyed window here.

#include "webshell/app.h"

#include <string>

namespace session {

void on_window_event(const webshell::App& app, const std::string& label,
                     const webshell::WindowEvent& event);

} // namespace session
