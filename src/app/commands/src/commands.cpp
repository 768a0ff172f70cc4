#include "commands/commands.h"

#include "core/windows.h"
#include "host/guest_actions.h"
#include "shell/prefs_set.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "webshell/plugins.h"
#include "webshell/runtime.h"

#include <nlohmann/json.hpp>

namespace commands {
namespace {

using nlohmann::json;

// The page's argument object; none (with the answer already sent) when it is not JSON.
std::optional<json> arguments(const webshell::Invoke& call,
                              const webshell::InvokeResponder& responder) {
  auto args = json::parse(call.args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    responder.reject("invalid args `" + call.command + "` for command `" + call.command +
                     "`: expected an object");
    return std::nullopt;
  }
  return args;
}

bool main_window_only(const webshell::Invoke& call, const webshell::InvokeResponder& responder) {
  if (call.label != core::main_label) {
    responder.reject("not allowed from this window");
    return false;
  }
  return true;
}

// Launch at login brought in line with the page's wish: empty, or the facility's error.
std::string apply_autostart(const webshell::App& app, bool wanted) {
  const auto autostart = app.plugin<webshell::Autostart>();
  if (!autostart) {
    return {};
  }
  const auto now = autostart->is_enabled();
  if (now && *now.value == wanted) {
    return {};
  }
  if (!now && !wanted) {
    return {};
  }
  return wanted ? autostart->enable() : autostart->disable();
}

void prefs_set(const webshell::App& app, const webshell::Invoke& call,
               const webshell::InvokeResponder& responder) {
  const auto args = arguments(call, responder);
  if (!args) {
    return;
  }
  if (!args->contains("prefs")) {
    responder.reject("command prefs_set missing required key prefs");
    return;
  }
  if (!main_window_only(call, responder)) {
    return;
  }
  const auto shell = app.state<shell::Shell>();
  if (!shell) {
    responder.reject("The app is still starting.");
    return;
  }
  auto result = shell::save_page_prefs(*shell, (*args)["prefs"]);
  if (const auto* error = std::get_if<std::string>(&result)) {
    responder.reject(*error);
    return;
  }
  const auto change = std::get<shell::PrefsChange>(result);
  if (auto error = apply_autostart(app, change.autostart); !error.empty()) {
    responder.reject(error);
    return;
  }
  shell::push_state(app);
  json answer = {{"demoted", json::array()}};
  if (change.one_controller_switched_on) {
    answer = shell::apply_one_controller(
        *shell, [&app, &shell](const std::string& id, const json& body) {
          auto error = host::guest_action(app, id, body);
          // Calls refused before any request reach no engine and count no decision.
          if (error != "Unknown guest." && error != "Kestrove isn't running.") {
            shell->guests_rev += 1;
          }
          return error;
        });
  }
  responder.resolve(answer.dump());
}

} // namespace

void invoke_handler(const webshell::App& app, webshell::Invoke call,
                    webshell::InvokeResponder responder) {
  if (call.command == "host_open") {
    if (!main_window_only(call, responder)) {
      return;
    }
    webshell::runtime::spawn([app, responder = std::move(responder)] {
      app.run_on_main_sync([&] { core::open_host_panel(app); });
      responder.resolve("null");
    });
    return;
  }
  if (call.command == "shell_state") {
    if (main_window_only(call, responder)) {
      responder.resolve(shell::build_state(app).dump());
    }
    return;
  }
  if (call.command == "host_fix") {
    const auto args = arguments(call, responder);
    if (!args) {
      return;
    }
    if (!args->contains("action")) {
      responder.reject("command host_fix missing required key action");
    } else if (!(*args)["action"].is_string()) {
      responder.reject("invalid args `action` for command `host_fix`: expected a string");
    } else if (main_window_only(call, responder)) {
      responder.reject("Only available on Windows and Linux.");
    }
    return;
  }
  if (call.command == "notification_dismiss") {
    const auto args = arguments(call, responder);
    if (!args) {
      return;
    }
    if (!args->contains("id")) {
      responder.reject("command notification_dismiss missing required key id");
    } else if (!(*args)["id"].is_string()) {
      responder.reject("invalid args `id` for command `notification_dismiss`: expected a string");
    } else if (main_window_only(call, responder)) {
      if (const auto shell = app.state<shell::Shell>()) {
        shell->dismiss((*args)["id"].get<std::string>());
      }
      shell::push_state(app);
      responder.resolve("null");
    }
    return;
  }
  if (call.command == "prefs_set") {
    // Runs as a task: it may wait on the engine; it owns copies of what it touches.
    webshell::runtime::spawn([app, call = std::move(call), responder = std::move(responder)] {
      prefs_set(app, call, responder);
    });
    return;
  }
  responder.reject(webshell::unknown_command(call.command));
}

} // namespace commands
