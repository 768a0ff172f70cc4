#include "commands/commands.h"

namespace commands {

void invoke_handler(const webshell::App&, webshell::Invoke call,
                    webshell::InvokeResponder responder) {
  responder.reject(webshell::unknown_command(call.command));
}

} // namespace commands
