#include "commands/commands.h"

#include "core/windows.h"
#include "webshell/runtime.h"

namespace commands {

void invoke_handler(const webshell::App& app, webshell::Invoke call,
                    webshell::InvokeResponder responder) {
  if (call.command == "host_open") {
    if (call.label != core::main_label) {
      responder.reject("not allowed from this window");
      return;
    }
    webshell::runtime::spawn([app, responder = std::move(responder)] {
      app.run_on_main_sync([&] { core::open_host_panel(app); });
      responder.resolve("null");
    });
    return;
  }
  responder.reject(webshell::unknown_command(call.command));
}

} // namespace commands
