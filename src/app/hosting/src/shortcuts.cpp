#include "hosting/shortcuts.h"

#include "host/shell_hooks.h"
#include "hosting/actions.h"
#include "logger.h"
#include "logging/logging.h"
#include "webshell/runtime.h"

#include <memory>

namespace host {
namespace {

const webshell::Shortcut accept_keys{webshell::Shortcut::control, "F1"};
const webshell::Shortcut kick_keys{webshell::Shortcut::control, "F3"};

} // namespace

void on_shortcut(const webshell::App& app, const webshell::Shortcut& shortcut,
                 webshell::ShortcutState state) {
  if (state != webshell::ShortcutState::pressed) {
    return;
  }
  const bool accept = shortcut == accept_keys;
  webshell::runtime::spawn([app, accept] { shortcut_guests(app, accept); });
}

void want_shortcuts(const webshell::App& app, bool wanted) {
  const auto keys = app.plugin<webshell::GlobalShortcut>();
  if (!keys) {
    return;
  }
  // The pair counts as held when Control+F1 is.
  const bool held = keys->is_registered(accept_keys);
  if (wanted && !held) {
    std::string error = keys->register_shortcut(accept_keys);
    if (error.empty()) {
      error = keys->register_shortcut(kick_keys);
      if (!error.empty()) {
        // Half a pair would never be tried again: let Control+F1 go so the next tick retries.
        keys->unregister(accept_keys);
      }
    }
    if (!error.empty()) {
      hosting_logger.warn("could not register Ctrl+F1/Ctrl+F3: " + error);
    }
  } else if (!wanted && held) {
    keys->unregister(accept_keys);
    keys->unregister(kick_keys);
  }
}

void install_shortcuts(const webshell::App& app) {
  if (const auto hooks = app.state<ShellHooks>()) {
    // The hooks live in the application: they hold it weakly.
    std::weak_ptr<webshell::detail::core_t> weak = app.core();
    hooks->want_shortcuts = [weak](bool wanted) {
      if (auto alive = weak.lock()) {
        want_shortcuts(webshell::App{alive}, wanted);
      }
    };
  }
}

} // namespace host
