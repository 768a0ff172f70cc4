#include "hosting/tray_actions.h"

#include "core/windows.h"
#include "host/tray.h"
#include "hosting/actions.h"
#include "logger.h"
#include "logging/logging.h"
#include "webshell/plugins.h"
#include "webshell/runtime.h"

#include <memory>

namespace host {
namespace {

void open_main_and_run(const webshell::App& app, const std::string& script) {
  core::show_main_window(app);
  if (auto window = app.get_window(core::main_label)) {
    window->eval(script);
  }
}

// Switches launch at login over, then shows in the check mark what the system now says.
void switch_autostart(const webshell::App& app) {
  const auto facility = app.plugin<webshell::Autostart>();
  std::string error = "the launch-at-login facility is missing";
  if (facility) {
    // A state that cannot be read counts as off: choosing the item then switches it on.
    error = autostart_on(app).value_or(false) ? facility->disable() : facility->enable();
  }
  if (!error.empty()) {
    hosting_logger.warn("autostart: " + error);
  }
  sync_autostart_item(app);
}

template <typename Action> void start(const webshell::App& app, Action action) {
  webshell::runtime::spawn([app, action] { action(app); });
}

} // namespace

void on_tray_menu_event(const webshell::App& app, const std::string& id) {
  if (id == "live") {
    const auto tray = app.state<Tray>();
    if (tray && tray->status().icon_state == tray_live_state) {
      open_main_and_run(
          app, "window.tallowfen && window.tallowfen.openLive && window.tallowfen.openLive()");
    } else {
      core::show_main_window(app);
    }
  } else if (id == "open" || id == "waiting") {
    core::show_main_window(app);
  } else if (id == "join") {
    open_main_and_run(app, "window.tallowfen && window.tallowfen.focusJoin()");
  } else if (id == "stop") {
    start(app, stop_sharing);
  } else if (id == "hosting") {
    start(app, toggle_hosting);
  } else if (id == "invite") {
    start(app, copy_share_link);
  } else if (id == "rewind_clip") {
    start(app, [](const webshell::App& app) { rewind_action(app, true); });
  } else if (id == "rewind_clear") {
    start(app, [](const webshell::App& app) { rewind_action(app, false); });
  } else if (id == "autostart") {
    switch_autostart(app);
  } else if (id == "quit") {
    app.exit(0);
  }
}

void install_tray_actions(const webshell::App& app) {
  app.manage(std::make_shared<TrayActions>(TrayActions{on_tray_menu_event}));
}

} // namespace host
