#include "hosting/actions.h"

#include "notice.h"

#include "core/app_state.h"
#include "engine/engine.h"
#include "machost/machost.h"
#include "shell/mac_host.h"
#include "shell/push.h"
#include "shell/shell.h"

#include <nlohmann/json.hpp>

namespace host {
namespace {

const nlohmann::json hosting_off_body = {{"enabled", false}};

// Hosting counts as on unless the engine says plainly that it is off.
bool hosting_on(const nlohmann::json& answer) {
  const auto enabled = answer.find("enabled"); // end() for a non-object
  return enabled == answer.end() || !enabled->is_boolean() || enabled->get<bool>();
}

// Without an engine link the tray's hosting item turns hosting this computer on, when this
// computer could host and is not hosting.
void start_mac_hosting(const webshell::App& app) {
  const auto mac = app.state<machost::MacHost>();
  const auto shell = app.state<shell::Shell>();
  if (!mac || !shell || !mac->hosting_off()) {
    return;
  }
  const auto state = app.state<core::AppState>();
  const auto error =
      shell::set_mac_host(*shell, *mac, state.get(), true, [app] { shell::push_state(app); });
  if (error) {
    detail::notice(app, "Couldn't start hosting", *error);
  }
}

} // namespace

void stop_sharing(const webshell::App& app) {
  const auto link = detail::engine_link(app);
  if (!link) {
    return;
  }
  const auto answer = link->request("POST", "/api/tallowfen/hosting", &hosting_off_body);
  if (const auto* error = std::get_if<engine::EngineError>(&answer)) {
    detail::notice(app, "Couldn't stop sharing",
                   error->message + ". Quit Kestrove to stop sharing.");
  } else {
    if (const auto shell = app.state<shell::Shell>()) {
      shell->switched_hosting(false);
    }
    detail::notice(app, "Sharing stopped", "Everyone was disconnected.");
  }
  detail::wake_supervisor(app);
}

void toggle_hosting(const webshell::App& app) {
  const auto link = detail::engine_link(app);
  if (!link) {
    start_mac_hosting(app);
    return;
  }
  const auto current = link->request("GET", "/api/tallowfen/hosting");
  if (const auto* error = std::get_if<engine::EngineError>(&current)) {
    detail::notice(app, "Couldn't change hosting",
                   error->message + ". Open Kestrove to try again.");
    return;
  }
  const bool was_on = hosting_on(std::get<nlohmann::json>(current));
  const nlohmann::json body = {{"enabled", !was_on}};
  const auto answer = link->request("POST", "/api/tallowfen/hosting", &body);
  if (const auto* error = std::get_if<engine::EngineError>(&answer)) {
    detail::notice(app, "Couldn't change hosting",
                   error->message + ". Open Kestrove to try again.");
  } else if (was_on) {
    detail::notice(
        app, "Hosting is off",
        "Everyone was disconnected. Your link still works once you turn hosting back on.");
  }
  // The Shell's hosting flag follows with the poll this wakes.
  detail::wake_supervisor(app);
}

} // namespace host
