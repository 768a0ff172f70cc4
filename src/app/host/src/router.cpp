#include "host/router.h"

#include <array>

namespace host {

bool is_indicator_command(std::string_view command) {
  static constexpr std::array<std::string_view, 7> names{
      "indicator_state",        "indicator_layout", "indicator_drag", "indicator_open_people",
      "indicator_stop_sharing", "indicator_draw",   "indicator_clear_marks"};
  for (auto name : names) {
    if (command == name) {
      return true;
    }
  }
  return false;
}

webshell::CommandHandler command_router(webshell::CommandHandler indicator_handler,
                                        webshell::CommandHandler main_handler) {
  return [indicator = std::move(indicator_handler), main = std::move(main_handler)](
             const webshell::App& app, webshell::Invoke call, webshell::InvokeResponder responder) {
    if (is_indicator_command(call.command)) {
      indicator(app, std::move(call), std::move(responder));
    } else {
      main(app, std::move(call), std::move(responder));
    }
  };
}

} // namespace host
