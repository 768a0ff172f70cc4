#include "session/window_events.h"

#include "core/app_state.h"

namespace session {

void on_window_event(const webshell::App& app, const std::string& label,
                     const webshell::WindowEvent& event) {
  if (event.kind == webshell::WindowEventKind::destroyed && label.rfind("join-", 0) == 0) {
    if (auto state = app.state<core::AppState>()) {
      state->join_connections.with([&](auto& connections) { connections.erase(label); });
    }
  }
}

} // namespace session
