#include "pill/commands.h"

namespace indicator {

std::optional<std::string> only_indicator_window(std::string_view label) {
  if (label == "indicator") {
    return std::nullopt;
  }
  return std::string{"Not allowed from this window"};
}

void invoke_handler(const webshell::App&, webshell::Invoke call,
                    webshell::InvokeResponder responder) {
  responder.reject(webshell::unknown_command(call.command));
}

} // namespace indicator
