#pragma once
// The main command handler: every command call of the pages except the pill's. Each call is
// read and guarded by its entry in the command table, then answered at once or by a task of
// the async runtime. A command whose body is not built yet is answered as unknown.

#include "webshell/app.h"

#include <string_view>

namespace commands {

// Whether the handler answers `command` with its own body.
bool has_body(std::string_view command);

void invoke_handler(const webshell::App& app, webshell::Invoke call,
                    webshell::InvokeResponder responder);

} // namespace commands
