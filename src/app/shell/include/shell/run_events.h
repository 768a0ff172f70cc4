#pragma once
// The application's run events. An exit asked for without a code (the last window closed) is
// refused: the app stays running. One with a code goes ahead. Reopening the app while none
// of its windows is visible shows the main window. At the exit itself the cloud is told that
// this computer no longer hosts (waited for at most 2 s), then the engine this app started is
// stopped (up to 5 s).

#include "webshell/app.h"

namespace shell {

void on_run_event(const webshell::App& app, webshell::RunEvent& event);

} // namespace shell
