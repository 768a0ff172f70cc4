#pragma once
// The application's run events. An exit asked for without a code (the last window closed) is
// refused: the app stays running. One with a code goes ahead. Reopening the app while none
// of its windows is visible shows the main window. (The quit-time cloud report and stopping
// the engine the app started come with those features.)

#include "webshell/app.h"

namespace shell {

void on_run_event(const webshell::App& app, webshell::RunEvent& event);

} // namespace shell
