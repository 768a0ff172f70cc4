#pragma once
// The live-status pill's seven commands, callable only from the pill's own window.

#include "webshell/app.h"

#include <optional>
#include <string>
#include <string_view>

namespace indicator {

// None for the pill's window, else "Not allowed from this window".
std::optional<std::string> only_indicator_window(std::string_view label);

void invoke_handler(const webshell::App& app, webshell::Invoke call,
                    webshell::InvokeResponder responder);

} // namespace indicator
