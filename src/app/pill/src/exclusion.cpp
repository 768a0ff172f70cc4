// Keeping the pill out of the stream: the engine leaves the listed windows out of its
// screen capture.

#include "pill/pill.h"

#include "internal.h"

#include "core/app_state.h"
#include "engine/engine.h"
#include "indicator/indicator.h"
#include "logging/logging.h"
#include "webshell/app.h"
#include "webshell/runtime.h"
#include "webshell/window.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace indicator {
namespace {

using nlohmann::json;

bool lists_number(const json& windows, std::int64_t number) {
  return std::any_of(windows.begin(), windows.end(), [number](const json& entry) {
    return entry.is_number_integer() && entry.get<std::int64_t>() == number;
  });
}

std::string refusal_reason(const json& answer) {
  const auto reason = answer.is_object() ? answer.find("reason") : json::const_iterator{};
  if (answer.is_object() && reason != answer.end() && reason->is_string()) {
    const auto& word = reason->get_ref<const std::string&>();
    if (word == "not_found") {
      return "The engine can't see it";
    }
    if (word == "unsupported") {
      return "Not on this system";
    }
    if (word == "not_app_window") {
      return "The engine refused it";
    }
  }
  return "Screen capture didn't take it";
}

} // namespace

std::optional<std::string> set_capture_exclusion(const webshell::App& app,
                                                 const std::vector<std::int64_t>& windows) {
  const auto state = app.state<core::AppState>();
  const auto link = state ? state->engine() : nullptr;
  if (!link) {
    return "The engine isn't running";
  }
  if (!link->info().has_feature("capture_exclusion")) {
    return "Needs a newer Kestrove engine";
  }
  const json body = {{"windows", windows}};
  auto reply = link->request("POST", "/api/tallowfen/capture-exclusion", &body);
  if (const auto* error = std::get_if<engine::EngineError>(&reply)) {
    return error->message;
  }
  const auto& answer = std::get<json>(reply);
  const auto indicator = app.state<Indicator>();
  if (windows.empty()) {
    if (indicator) {
      indicator->set_excluded_for(std::nullopt);
    }
    return std::nullopt;
  }
  const bool excluded = answer.is_object() && answer.value("excluded", json()) == json(true);
  const auto listed = answer.is_object() ? answer.find("windows") : json::const_iterator{};
  const bool all_listed = answer.is_object() && listed != answer.end() && listed->is_array() &&
                          std::all_of(windows.begin(), windows.end(), [&](std::int64_t number) {
                            return lists_number(*listed, number);
                          });
  if (!excluded || !all_listed) {
    return refusal_reason(answer);
  }
  if (indicator) {
    indicator->set_excluded_for(link->info().instance_id);
  }
  return std::nullopt;
}

std::variant<std::int64_t, std::string> window_number(const webshell::Window& window) {
  const auto id = window.native_id();
  if (!id || *id <= 0) {
    return std::string{"The window has no number yet"};
  }
  return *id;
}

void apply_exclusion(const webshell::App& app, Indicator& indicator,
                     const webshell::Window& window, std::uint64_t round) {
  const auto number = window_number(window);
  auto reason = std::holds_alternative<std::string>(number)
                    ? std::optional<std::string>{std::get<std::string>(number)}
                    : set_capture_exclusion(app, {std::get<std::int64_t>(number)});
  // A window closed meanwhile (sharing stopped) has no say in the next one: the next refresh
  // makes that one and asks again.
  if (!indicator.set_hide_in(round, reason ? HideState{HideState::Kind::failed, *reason}
                                           : HideState{HideState::Kind::confirmed, {}})) {
    return;
  }
  if (reason) {
    logging::Logger{"indicator"}.warn("live status: can't keep it out of screen capture (" +
                                      *reason + "); it stays hidden");
  } else {
    logging::Logger{"indicator"}.info("live status: kept out of screen capture");
  }
}

void exclude_window(const webshell::App& app) {
  webshell::runtime::spawn([app] {
    const auto indicator = app.state<Indicator>();
    if (!indicator) {
      return;
    }
    // Read before the window: a close after this finds the window and starts a new round.
    const auto round = indicator->hide_round();
    const auto window = app.get_window(window_label);
    if (!window) {
      return;
    }
    apply_exclusion(app, *indicator, *window, round);
    refresh(app);
  });
}

} // namespace indicator
