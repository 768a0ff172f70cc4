#include "window_events/window_events.h"

#include "core/windows.h"
#include "host/tray.h"
#include "hosting/actions.h"
#include "lease/lease.h"
#include "logging/logging.h"
#include "pill/placement.h"
#include "session/window_events.h"
#include "shell/shell.h"
#include "shell/window_state.h"
#include "webshell/runtime.h"
#include "webshell/window.h"

#include <algorithm>

namespace window_events {
namespace {

// Sharing is on while hosting is switched on and this app holds the engine's lease.
bool sharing(const webshell::App& app) {
  const auto shell = app.state<shell::Shell>();
  const auto lease = app.state<lease::Lease>();
  return shell && shell->hosting_enabled && lease && lease->is_held();
}

// Whether no window but `label` shows: a hidden one (the live status pill between its shows)
// is nothing a user can reach the app by.
bool last_shown(const webshell::App& app, const std::string& label) {
  const auto windows = app.windows();
  return std::all_of(windows.begin(), windows.end(), [&](const webshell::Window& window) {
    return window.label() == label || !window.is_visible().value_or(false);
  });
}

// Without a tray, closing the last window that shows ends the app, as its Quit would: the
// hidden windows go with it, so that the shell sees its last window close.
void close_hidden(const webshell::App& app, const std::string& label) {
  for (const auto& window : app.windows()) {
    if (window.label() != label) {
      window.destroy();
    }
  }
}

// Without a tray the app has no live indicator left once its main window goes: sharing must
// not go on unseen. A close that quits ends sharing with the quit, which stops the engine or
// gives up its lease, and leaves the hosting switch as the user set it: switching hosting off
// as well raced the quit, and the engine kept "off" when the switch came first. Another window
// keeping the app up stops sharing here. The close itself is never held up.
void main_close_requested(const webshell::App& app, const WindowEventActions& actions, bool quits) {
  if (!sharing(app)) {
    return;
  }
  logging::Logger{"host"}.info("main window closed without a tray Live indicator: ending sharing");
  if (actions.stop_sharing && !quits) {
    webshell::runtime::spawn([app, stop = actions.stop_sharing] { stop(app); });
  }
}

void close_requested(const webshell::App& app, const std::string& label,
                     const WindowEventActions& actions) {
  if (app.state<host::Tray>()) {
    return;
  }
  const bool quits = last_shown(app, label);
  if (label == core::main_label) {
    main_close_requested(app, actions, quits);
  }
  if (quits) {
    close_hidden(app, label);
  }
}

void main_resized(const webshell::App& app) {
  if (const auto window = app.get_window(core::main_label)) {
    shell::tell_window_state(*window, shell::window_state_json(*window));
  }
}

} // namespace

WindowEventActions app_actions() {
  return {host::stop_sharing, indicator::settle_after_drag};
}

webshell::WindowEventListener handler(WindowEventActions actions) {
  return [actions = std::move(actions)](const webshell::App& app, const std::string& label,
                                        const webshell::WindowEvent& event) {
    switch (event.kind) {
    case webshell::WindowEventKind::destroyed:
      session::on_window_event(app, label, event);
      break;
    case webshell::WindowEventKind::close_requested:
      close_requested(app, label, actions);
      break;
    case webshell::WindowEventKind::resized:
      if (label == core::main_label) {
        main_resized(app);
      }
      break;
    case webshell::WindowEventKind::moved:
      if (label == core::indicator_label) {
        indicator::on_moved(app, actions.settle_after_drag);
      }
      break;
    default:
      break;
    }
  };
}

} // namespace window_events
