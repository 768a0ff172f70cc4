#pragma once
// The app's one command handler: the calls of the live-status pill's seven commands go to
// the indicator's handler, every other call to the main handler.

#include "webshell/app.h"

#include <string_view>

namespace host {

// Exactly (and case-sensitively) one of the seven indicator command names.
bool is_indicator_command(std::string_view command);

webshell::CommandHandler command_router(webshell::CommandHandler indicator_handler,
                                        webshell::CommandHandler main_handler);

} // namespace host
