#include "shell/run_events.h"

#include "core/windows.h"
#include "machost/machost.h"

#include <utility>

namespace shell {
namespace {

// The engine this app started ends with it: hosting this computer stops when the app quits.
void stop_own_engine(const webshell::App& app) {
  const auto mac = app.state<machost::MacHost>();
  if (!mac) {
    return;
  }
  std::optional<machost::Child> child;
  {
    std::lock_guard lock(mac->lock());
    mac->state().enabled = false;
    mac->state().next_restart.reset();
    child = std::exchange(mac->state().child, std::nullopt);
  }
  if (child) {
    machost::stop_engine(*child);
  }
}

} // namespace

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
  case webshell::RunEventKind::exit:
    stop_own_engine(app);
    break;
  case webshell::RunEventKind::ready:
    break;
  }
}

} // namespace shell
