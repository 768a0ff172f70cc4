#include "shell/run_events.h"

#include "core/windows.h"

namespace shell {

void on_run_event(const webshell::App& app, webshell::RunEvent& event) {
  switch (event.kind) {
  case webshell::RunEventKind::exit_requested:
    if (!event.code) {
      event.prevent_exit();
    }
    break;
  case webshell::RunEventKind::reopen:
    if (!event.has_visible_windows) {
      core::show_main_window(app);
    }
    break;
  case webshell::RunEventKind::ready:
  case webshell::RunEventKind::exit:
    break;
  }
}

} // namespace shell
