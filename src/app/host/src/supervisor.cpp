#include "host/supervisor.h"

#include "core/windows.h"

namespace host {

void engine_supervisor(const webshell::App& app, bool open_main_window) {
  if (open_main_window) {
    app.run_on_main([app] { core::show_main_window(app); });
  }
}

} // namespace host
