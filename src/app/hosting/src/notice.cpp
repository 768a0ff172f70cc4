#include "notice.h"

#include "core/app_state.h"
#include "core/windows.h"
#include "notify/notify.h"

namespace host::detail {

std::shared_ptr<engine::Engine> engine_link(const webshell::App& app) {
  const auto state = app.state<core::AppState>();
  return state ? state->engine() : nullptr;
}

void wake_supervisor(const webshell::App& app) {
  if (const auto state = app.state<core::AppState>()) {
    state->engine_wake.notify();
  }
}

void notice(const webshell::App& app, const std::string& title, const std::string& body) {
  notice(app, title, body, [](const webshell::App& app) { core::show_main_window(app); });
}

void notice(const webshell::App& app, const std::string& title, const std::string& body,
            std::function<void(const webshell::App&)> on_click) {
  notify::show_with_action(app, title, body, std::move(on_click));
}

} // namespace host::detail
