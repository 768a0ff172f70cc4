#pragma once
// The main command handler: every command call of the pages except the pill's. None is
// built yet but `host_open` (the engine's own pages in the panel window, main window only):
// every other call is answered as unknown.

#include "webshell/app.h"

namespace commands {

void invoke_handler(const webshell::App& app, webshell::Invoke call,
                    webshell::InvokeResponder responder);

} // namespace commands
