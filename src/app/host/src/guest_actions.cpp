#include "host/guest_actions.h"

#include "core/app_state.h"
#include "engine/engine.h"
#include "logging/logging.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace host {
namespace {

const logging::Logger logger{"host"};

bool is_guest_id(const std::string& id) {
  return id.size() == 32 &&
         std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c); });
}

} // namespace

std::string guest_action(const webshell::App& app, const std::string& guest_id,
                         const nlohmann::json& action) {
  // Checked before use: the id becomes part of the request path.
  if (!is_guest_id(guest_id)) {
    return "Unknown guest.";
  }
  const auto state = app.state<core::AppState>();
  const auto link = state ? state->engine() : nullptr;
  if (!link) {
    return "Kestrove isn't running.";
  }
  const auto answer = link->request("POST", "/api/tallowfen/guests/" + guest_id, &action);
  // The guest list changed (or may have): the supervisor polls again at once.
  state->engine_wake.notify();
  if (const auto* error = std::get_if<engine::EngineError>(&answer)) {
    return error->message;
  }
  return {};
}

void deny_timed_out_request(const webshell::App& app, const std::string& guest_id) {
  logger.info("connection request " + guest_id + " timed out");
  guest_action(app, guest_id, {{"action", "deny"}});
}

void answer_from_notification(const webshell::App& app, const std::string& guest_id,
                              bool is_request, bool allow) {
  const char* action =
      is_request ? (allow ? "grant_request" : "deny_request") : (allow ? "allow" : "deny");
  const auto error = guest_action(app, guest_id, {{"action", action}});
  if (!error.empty()) {
    logger.warn("answer from notification failed: " + error);
  }
}

} // namespace host
