#include "indicator/commands.h"

namespace indicator {

void invoke_handler(const webshell::App&, webshell::Invoke call,
                    webshell::InvokeResponder responder) {
  responder.reject(webshell::unknown_command(call.command));
}

} // namespace indicator
