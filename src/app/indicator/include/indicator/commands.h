#pragma once
// The live-status pill's commands. None is built yet: every call is answered as unknown.

#include "webshell/app.h"

namespace indicator {

void invoke_handler(const webshell::App& app, webshell::Invoke call,
                    webshell::InvokeResponder responder);

} // namespace indicator
