// The pill's view and the parts of the shell state that come from the pill.

#include "pill/pill.h"

#include "cloud/cloud.h"
#include "core/app_state.h"
#include "engine/engine.h"
#include "host/engine_state.h"
#include "indicator/indicator.h"
#include "lease/lease.h"
#include "pill/rule.h"
#include "shell/guests.h"
#include "shell/shell.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

namespace indicator {

using nlohmann::json;

namespace {

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json engine_json(const webshell::App& app, const shell::Shell* shell) {
  json state = nullptr;
  if (const auto status = app.state<host::EngineStatus>()) {
    state = host::to_json(status->get()).value("state", json(nullptr));
  }
  return {{"platform", shell ? optional_text(shell->platform()) : json(nullptr)},
          {"state", std::move(state)}};
}

json hosting_json(const webshell::App& app, const shell::Shell* shell) {
  json lease_state = nullptr;
  bool held = false;
  if (const auto lease = app.state<lease::Lease>()) {
    held = lease->is_held();
    lease_state = json::parse(lease::to_json_text(lease->state()), nullptr, false);
  }
  return {{"app_present", held},
          {"computer_name", shell ? optional_text(shell->computer_name()) : json(nullptr)},
          {"enabled", shell && shell->hosting_enabled.load()},
          {"lease", std::move(lease_state)},
          {"recording", rewind_json(app)}};
}

json friends_json(const webshell::App& app) {
  json friends = json::array();
  if (const auto cloud = app.state<cloud::Cloud>()) {
    if (const auto lists = cloud->account_snapshot().friends) {
      for (const auto& person : lists->friends) {
        const auto grants = person.grants();
        friends.push_back({{"auto_approve", grants.skip_approval},
                           {"id", person.id},
                           {"watch_without_approval", grants.watch_without_approval}});
      }
    }
  }
  return friends;
}

} // namespace

HideSupport hide_support(const Indicator& indicator, const webshell::App& app) {
  const auto state = indicator.hide();
  switch (state.kind) {
  case HideState::Kind::confirmed:
    return {"confirmed", std::nullopt};
  case HideState::Kind::failed:
    return {"failed", state.reason};
  case HideState::Kind::untried:
    break;
  }
  const auto app_state = app.state<core::AppState>();
  const auto link = app_state ? app_state->engine() : nullptr;
  if (link && link->info().has_feature("capture_exclusion")) {
    return {"supported", std::nullopt};
  }
  return {"unsupported", std::string{"Needs a newer Kestrove engine"}};
}

json prefs_json(bool show_viewers, const std::optional<std::string>& mode) {
  return {{"mode", optional_text(mode)}, {"show_viewers", show_viewers}};
}

json window_json(const webshell::App& app) {
  const auto indicator = app.state<Indicator>();
  if (!indicator) {
    return nullptr;
  }
  const auto shell = app.state<shell::Shell>();
  const auto prefs = shell ? shell->indicator_prefs() : shell::IndicatorPrefs{};
  const auto hide = hide_support(*indicator, app);
  return {{"chosen", prefs.mode.has_value()},
          {"edge", prefs.place ? prefs.place->edge : std::string{"top"}},
          {"hide", hide.word},
          {"hide_reason", optional_text(hide.reason)},
          {"mode", mode_word(effective_mode(prefs.mode, hide.word))},
          {"show_viewers", prefs.show_viewers},
          {"shown", indicator->shown.load()}};
}

json rewind_json(const webshell::App& app) {
  const auto indicator = app.state<Indicator>();
  const auto recording = indicator ? indicator->recording() : std::nullopt;
  if (!recording) {
    return nullptr;
  }
  json requests = json::array();
  for (const auto& name : recording->clip_requests) {
    requests.push_back({{"name", name}});
  }
  return {{"clip_requests", std::move(requests)},
          {"held_ms", recording->held_ms},
          {"own", recording->own},
          {"rewind", recording->rewind}};
}

json view_json(const webshell::App& app) {
  const auto shell = app.state<shell::Shell>();
  const auto indicator = app.state<Indicator>();
  json guests = json::array();
  if (shell) {
    if (const auto status = shell->engine_status()) {
      guests = shell::parse_guests(*status);
    }
  }
  json prefs = {{"indicator", json::object()}, {"theme", "system"}};
  if (shell) {
    const auto stored = shell->prefs();
    prefs = {{"indicator", prefs_json(stored.indicator.show_viewers, stored.indicator.mode)},
             {"theme", stored.theme}};
  } else {
    prefs["indicator"] = prefs_json(false, std::nullopt);
  }
  return {{"coach", indicator ? indicator->coach() : json(nullptr)},
          {"engine", engine_json(app, shell.get())},
          {"friends", friends_json(app)},
          {"guests", std::move(guests)},
          {"hosting", hosting_json(app, shell.get())},
          // The cloud client does not know the account's id yet.
          {"identity", {{"id", nullptr}}},
          {"indicator", window_json(app)},
          {"prefs", std::move(prefs)}};
}

} // namespace indicator
