#include "host/guest_actions.h"

#include "core/app_state.h"
#include "engine/engine.h"
#include "host/shell_hooks.h"
#include "logger.h"
#include "logging/logging.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace host {
namespace {

bool is_guest_id(const std::string& id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// `wake_on_failure`: wake the supervisor even when the engine refused or could not be reached.
std::string send_action(const webshell::App& app, const std::string& guest_id,
                        const nlohmann::json& action, bool wake_on_failure) {
  // Checked before use: the id becomes part of the request path.
  if (!is_guest_id(guest_id)) {
    return "Unknown guest.";
  }
  const auto state = app.state<core::AppState>();
  const auto link = state ? state->engine() : nullptr;
  if (!link) {
    return "Kestrove isn't running.";
  }
  // The engine's guest route knows lower-case ids only.
  std::string id = guest_id;
  std::transform(id.begin(), id.end(), id.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto answer = link->request("POST", "/api/tallowfen/guests/" + id, &action);
  // Counted whatever the answer, before the wake, so that the next guest list is at least as
  // new as the count.
  if (const auto hooks = app.state<ShellHooks>()) {
    call_hook(hooks->raise_guests_rev);
  }
  const auto* error = std::get_if<engine::EngineError>(&answer);
  if (!error || wake_on_failure) {
    // The guest list changed (or may have): the supervisor polls again at once.
    state->engine_wake.notify();
  }
  return error ? error->message : std::string();
}

} // namespace

std::string guest_action(const webshell::App& app, const std::string& guest_id,
                         const nlohmann::json& action) {
  return send_action(app, guest_id, action, true);
}

// A refused denial wakes nobody: the supervisor denies again on every tick while the guest
// stays pending, and a wake would turn that into ticks back to back.
void deny_timed_out_request(const webshell::App& app, const std::string& guest_id) {
  logger.info("connection request " + guest_id + " timed out");
  send_action(app, guest_id, {{"action", "deny"}}, false);
}

void answer_from_notification(const webshell::App& app, const std::string& guest_id,
                              bool is_request, bool allow) {
  // The Shell's answers also apply the one-controller rule; without them the bare action goes.
  std::string error;
  const auto hooks = app.state<ShellHooks>();
  if (hooks && hooks->answer_guest) {
    error = hooks->answer_guest(app, guest_id, is_request, allow);
  } else {
    const char* action =
        is_request ? (allow ? "grant_request" : "deny_request") : (allow ? "allow" : "deny");
    error = guest_action(app, guest_id, {{"action", action}});
  }
  if (!error.empty()) {
    logger.warn("answer from notification failed: " + error);
  }
}

} // namespace host
