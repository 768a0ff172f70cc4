#include "hosting/actions.h"

#include "core/app_state.h"
#include "core/windows.h"
#include "engine/engine.h"
#include "host/guest_actions.h"
#include "logger.h"
#include "logging/logging.h"
#include "notify/notify.h"
#include "shell/guest_answers.h"
#include "shell/guests.h"
#include "shell/one_controller.h"
#include "shell/shell.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace host {
namespace {

using json = nlohmann::json;

const logging::Logger shell_logger{"shell"};

// "Accepted 1 person", "Kicked 3 people".
std::string counted(const std::string& verb, std::uint64_t n) {
  return verb + " " + (n == 1 ? std::string{"1 person"} : std::to_string(n) + " people");
}

void tell(const webshell::App& app, const std::string& title, const std::string& body) {
  notify::show_with_action(app, title, body,
                           [](const webshell::App& app) { core::show_main_window(app); });
}

// A guest decision was answered: the count first, so the next snapshot is at least as new,
// then the supervisor looks again at once.
void decided(const webshell::App& app) {
  if (const auto shell = app.state<shell::Shell>()) {
    ++shell->guests_rev;
  }
  if (const auto state = app.state<core::AppState>()) {
    state->engine_wake.notify();
  }
}

// Waiting guests oldest first; those without a whole-number `since` last, ties in list order.
json waiting_oldest_first(const json& guests) {
  std::vector<json> waiting;
  for (const auto& guest : guests) {
    if (guest.value("state", "") == "pending") {
      waiting.push_back(guest);
    }
  }
  const auto since = [](const json& guest) {
    const auto it = guest.find("since");
    return it != guest.end() && it->is_number_unsigned() ? it->get<std::uint64_t>()
                                                          : std::numeric_limits<std::uint64_t>::max();
  };
  std::stable_sort(waiting.begin(), waiting.end(),
                   [&](const json& a, const json& b) { return since(a) < since(b); });
  return json(waiting);
}

void accept_all(const webshell::App& app) {
  const auto shell = app.state<shell::Shell>();
  if (!shell) {
    return;
  }
  const auto status = shell->engine_status();
  const json guests = status ? shell::parse_guests(*status) : json::array();
  const bool rule_on = shell->prefs().one_controller;
  bool someone_has_input = std::any_of(guests.begin(), guests.end(), [](const json& guest) {
    return guest.value("state", "") == "connected" &&
           shell::any_input_right(guest.value("permissions", json()));
  });
  const auto plan =
      shell::guest_ids(waiting_oldest_first(guests), rule_on, someone_has_input, shell::accept_rights);
  std::uint64_t n = 0;
  for (const auto& [id, rights] : plan) {
    // The plan gives input to one guest at most and only while nobody has it, so no one else
    // has to be moved to view only afterwards.
    // The guest action counts the decision and wakes the supervisor.
    const auto error = guest_action(app, id, json{{"action", "allow"}, {"permissions", rights}});
    if (error.empty()) {
      ++n;
    } else {
      shell_logger.warn("accept from shortcut failed: " + error);
    }
  }
  hosting_logger.info("accept all from shortcut: " + std::to_string(n) + " guest(s)");
  if (n > 0) {
    tell(app, counted("Accepted", n), "");
  }
}

void kick_all(const webshell::App& app) {
  const auto state = app.state<core::AppState>();
  const auto link = state ? state->engine() : nullptr;
  std::string error = "Kestrove isn't running.";
  if (link) {
    const json body{{"action", "kick_all"}};
    auto answer = link->request("POST", "/api/tallowfen/guests/bulk", &body);
    decided(app);
    if (const auto* reply = std::get_if<json>(&answer)) {
      const auto count = reply->is_object() ? reply->find("count") : reply->end();
      const std::uint64_t n = reply->is_object() && count != reply->end() &&
                                      count->is_number_unsigned()
                                  ? count->get<std::uint64_t>()
                                  : 0;
      hosting_logger.info("kick_all from shortcut: " + std::to_string(n) + " guest(s)");
      if (n > 0) {
        tell(app, counted("Kicked", n), "");
      }
      return;
    }
    error = std::get<engine::EngineError>(answer).message;
  }
  hosting_logger.warn("kick_all from shortcut failed: " + error);
  // "Kestrove isn't running." already ends its sentence.
  tell(app, "Couldn't kick everyone", error.ends_with('.') ? error : error + ".");
}

} // namespace

void shortcut_guests(const webshell::App& app, bool accept) {
  if (accept) {
    accept_all(app);
  } else {
    kick_all(app);
  }
}

} // namespace host
