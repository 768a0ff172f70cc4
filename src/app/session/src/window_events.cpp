#include "session/window_events.h"

#include "core/app_state.h"
#include "logging/logging.h"
#include "session/browser_view.h"
#include "session/record.h"
#include "webshell/runtime.h"

namespace session {

void on_window_event(const webshell::App& app, const std::string& label,
                     const webshell::WindowEvent& event) {
  if (event.kind == webshell::WindowEventKind::destroyed && label.rfind("join-", 0) == 0) {
    if (auto state = app.state<core::AppState>()) {
      state->join_connections.with([&](auto& connections) { connections.erase(label); });
    }
    // The user closed the current session's browser view: the session ends with it. A window
    // the session closed itself has been forgotten first, so it ends nothing twice.
    const auto sessions = app.state<Sessions>();
    const auto current = sessions ? sessions->current() : nullptr;
    if (current && current->browser_window.get() == label) {
      logging::Logger{"session"}.info("session " + std::string{entry_word(current->request.entry)} +
                                      ": browser view closed");
      webshell::runtime::spawn([app, current] { browser_view_closed(app, *current); });
    }
  }
}

} // namespace session
