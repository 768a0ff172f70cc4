#include "shell/presence.h"

#include "cloud/cloud.h"
#include "core/app_state.h"
#include "lease/lease.h"
#include "logging/logging.h"
#include "shell/guards.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <array>

namespace shell {
namespace {

using nlohmann::json;

// An unchanged presence is repeated after this long.
constexpr std::int64_t repeat_after_s = 240;

// The stores whose games may be named to friends.
constexpr std::array<std::string_view, 3> shown_key_prefixes{"steam:", "epic:", "apps:"};

const json* object_at(const json& value, const char* key) {
  if (!value.is_object()) {
    return nullptr;
  }
  const auto it = value.find(key);
  return it != value.end() && it->is_object() ? &*it : nullptr;
}

bool true_member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool false_member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && !it->get<bool>();
}

bool shown_key(const std::string& key) {
  for (const auto prefix : shown_key_prefixes) {
    if (key.starts_with(prefix)) {
      return true;
    }
  }
  return false;
}

// The body from the engine's last status; `may_show`: both switches that show the game are on.
json presence_body(bool hosting, const json& status, bool may_show) {
  bool sharing = hosting;
  // Limited to approved apps with none of them open, nothing is shared.
  if (const auto* approved = object_at(status, "approved_apps");
      sharing && approved && true_member(*approved, "enabled") && false_member(*approved, "open")) {
    sharing = false;
  }
  json game = nullptr;
  json game_key = nullptr;
  if (const auto* playing = object_at(status, "now_playing"); may_show && sharing && playing) {
    const auto key = playing->find("key");
    if (key != playing->end() && key->is_string() && shown_key(key->get<std::string>())) {
      game = playing->value("title", json(nullptr));
      game_key = *key;
    }
  }
  return {{"hosting", hosting}, {"sharing", sharing}, {"game", game}, {"game_key", game_key}};
}

} // namespace

void report_presence(const webshell::App& app, bool force, const MonotonicNow& now) {
  const auto shell = app.state<Shell>();
  const auto cloud = app.state<cloud::Cloud>();
  if (!shell || !cloud) {
    return;
  }
  const auto state = app.state<core::AppState>();
  const auto lease = app.state<lease::Lease>();
  const bool hosting =
      state && state->engine() && shell->hosting_enabled.load() && lease && lease->is_held();
  const auto id = shell->link_info().engine_cloud_id;
  if (!id || id->empty() || !cloud->signed_in()) {
    return;
  }
  const auto status = shell->engine_status();
  const bool may_show = shell->prefs().show_playing && shell->show_playing.load();
  const auto body = presence_body(hosting, status ? *status : json(nullptr), may_show);

  if (!force) {
    const auto last_body = shell->presence_body();
    const auto last = shell->presence_report();
    const bool due = !last_body || *last_body != body || !last || last->hosting != hosting ||
                     std::chrono::duration_cast<std::chrono::seconds>(now() - last->at).count() >=
                         repeat_after_s;
    if (!due) {
      return;
    }
  }
  const auto sent =
      cloud->send("PUT", "/computers/" + cloud::path_segment(*id) + "/presence", body.dump());
  if (const auto* error = std::get_if<cloud::CloudError>(&sent)) {
    logging::Logger{"shell"}.debug("cloud: presence not reported: " + error->message);
    return;
  }
  shell->set_presence_report({hosting, now()});
  shell->set_presence_body(body);
}

std::optional<std::int64_t> presence_age_s(const webshell::App& app) {
  const auto shell = app.state<Shell>();
  const auto last = shell ? shell->presence_report() : std::nullopt;
  if (!last) {
    return std::nullopt;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                          last->at)
      .count();
}

std::variant<json, std::string> share_show_playing(const webshell::App& app, std::string_view label,
                                                   bool enabled, const MonotonicNow& now) {
  if (auto refused = only_main_window(label)) {
    return std::move(*refused);
  }
  // Only what presence may name changes: the picture, the sound and the detected game stay.
  if (const auto shell = app.state<Shell>()) {
    shell->show_playing = enabled;
  }
  report_presence(app, true, now);
  push_state(app);
  return json(nullptr);
}

} // namespace shell
