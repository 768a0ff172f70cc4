#include "shell/push.h"

#include "cloud/cloud.h"
#include "core/app_state.h"
#include "host/engine_state.h"
#include "indicator/indicator.h"
#include "lease/lease.h"
#include "machost/machost.h"
#include "players/players.h"
#include "shell/account_sections.h"
#include "shell/shell.h"
#include "shell/state.h"
#include "webshell/app.h"
#include "webshell/plugins.h"
#include "webshell/window.h"

#include <cstdlib>

#include <utf8/utf8.h>

namespace shell {
namespace {

using nlohmann::json;

const char* status_text(cloud::CloudStatus status) {
  switch (status) {
  case cloud::CloudStatus::Online:
    return "online";
  case cloud::CloudStatus::Connecting:
    return "connecting";
  case cloud::CloudStatus::Offline:
    break;
  }
  return "offline";
}

json identity_json(const webshell::App& app) {
  const auto cloud = app.state<cloud::Cloud>();
  json features = nullptr;
  if (cloud) {
    if (auto list = cloud->features()) {
      features = *list;
    }
  }
  const auto snapshot = cloud ? cloud->account_snapshot() : cloud::AccountSnapshot{};
  const auto& account = snapshot.account;
  const bool signed_in = account.has_value();
  json signed_out = nullptr;
  if (const auto& removed = snapshot.removed) {
    signed_out = {{"reason", removed->reason},
                  {"at", removed->at},
                  {"account", removed->account_id ? json(*removed->account_id) : json(nullptr)}};
  }
  return {
      {"setup_done", signed_in},
      {"name", account ? json(account->name) : json(nullptr)},
      {"id", account ? json(account->id) : json(nullptr)},
      {"device_name", cloud ? cloud->device_name() : std::string{}},
      {"suggested_name", suggested_name()},
      {"cloud", cloud ? status_text(cloud->status()) : "offline"},
      {"cloud_reason", cloud ? cloud->offline_reason() : std::string{}},
      {"version", shown_version(app.context().version)},
      {"web_url", web_url(cloud ? cloud->base_url() : std::string{})},
      {"account_rev", snapshot.changes},
      {"signed_out", std::move(signed_out)},
      {"features", features},
  };
}

json mac_host_sources(const webshell::App& app) {
  const auto mac = app.state<machost::MacHost>();
  if (!mac) {
    return json::object();
  }
  json out = {{"bundled", mac->has_engine()}};
  {
    std::lock_guard lock(mac->lock());
    out["running"] = mac->state().child.has_value();
    const auto& error = mac->state().last_start_error;
    out["error"] = error ? json(*error) : json(nullptr);
  }
  const auto& blocker = mac->blocker();
  out["unsupported"] = blocker ? json(*blocker) : json(nullptr);
  return out;
}

} // namespace

std::string suggested_name() {
  std::string name;
  for (const char* variable : {"TALLOWFEN_USER_NAME", "USER", "LOGNAME"}) {
    if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  const auto first = name.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return "Me";
  }
  name = name.substr(first, name.find_last_not_of(" \t\r\n") - first + 1);
  // At most 32 characters, never cutting one in half.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!utf8::is_continuation(static_cast<unsigned char>(name[i])) && ++characters > 32) {
      return name.substr(0, i);
    }
  }
  return name;
}

nlohmann::json build_state(const webshell::App& app) {
  const auto shell = app.state<Shell>();
  StateSources sources;
  sources.identity = identity_json(app);
  if (const auto status = app.state<host::EngineStatus>()) {
    sources.engine_state = host::to_json(status->get());
  }
  if (const auto state = app.state<core::AppState>()) {
    sources.engine_linked = state->engine() != nullptr;
  }
  if (const auto lease = app.state<lease::Lease>()) {
    sources.app_present = lease->is_held();
    sources.lease = json::parse(lease::to_json_text(lease->state()), nullptr, false);
  }
  sources.mac_host = mac_host_sources(app);
  if (const auto autostart = app.plugin<webshell::Autostart>()) {
    const auto on = autostart->is_enabled();
    sources.autostart = on && *on.value;
  }
  if (const auto players = app.state<players::Players>(); players && shell) {
    const auto prefs = shell->player_prefs();
    auto view = players::shell_view(*players, prefs.choice, prefs.codec, players::player_path(false),
                                    players::player_path(true));
    sources.player_installed = view.installed;
    sources.players = std::move(view.players);
    sources.player_options = std::move(view.options);
  } else {
    sources.players = {{"kestrove", false}, {"classic", false},        {"plays", nullptr},
                       {"why", nullptr},    {"kestrove_mic", nullptr}, {"classic_mic", nullptr}};
    sources.player_options = json::object();
  }
  if (shell) {
    const auto indicator = shell->indicator_prefs();
    sources.indicator_prefs = {{"mode", indicator.mode ? json(*indicator.mode) : json(nullptr)},
                               {"show_viewers", indicator.show_viewers}};
  }
  sources.indicator = {{"open", false}};
  // The pill module above the shell fills its own parts once set-up installed its hooks.
  if (const auto pill = app.state<indicator::Indicator>()) {
    if (pill->hooks.window_json) {
      sources.indicator = json::parse(pill->hooks.window_json(app), nullptr, false);
    }
    if (pill->hooks.rewind_json) {
      sources.recording = json::parse(pill->hooks.rewind_json(app), nullptr, false);
    }
  }
  if (!shell) {
    return nullptr;
  }
  ThisComputer self;
  const auto state = app.state<core::AppState>();
  self.fingerprint = engine_cert_sha256(state.get(), *shell);
  self.cloud_id = shell->link_info().engine_cloud_id;
  self.computer_name = shell->computer_name();
  self.linked = sources.engine_linked;
  self.hosting_enabled = shell->hosting_enabled;
  const auto mac = app.state<machost::MacHost>();
  self.card = !(sources.engine_state.value("state", "") == "not_installed" &&
                !(mac && mac->has_engine()));
  const auto cloud = app.state<cloud::Cloud>();
  const auto account = cloud ? cloud->account_snapshot() : cloud::AccountSnapshot{};
  // The notices of friend requests and invites come from the cached lists.
  sources.invites = invites_json(account);
  if (account.friends) {
    sources.friend_requests = requests_json(account)["incoming"];
  }

  sources.computers = computers_json(account, self);
  sources.friends = friends_json(account, self);
  sources.requests = requests_json(account);
  sources.account_devices =
      device_list({{"devices", json::parse(account.devices_json, nullptr, false)}});
  for (const auto& linked : account.linked_devices) {
    sources.device_notices.push_back(
        {{"device", {{"key", linked.key}, {"name", linked.name}}}, {"at", linked.at}});
  }
  return compose_state(*shell, sources, unix_now());
}

namespace {

void deliver(const webshell::App& app, const webshell::Window& window, Shell& shell) {
  // Queued on the event loop rather than awaited: a push from the main thread waiting on
  // this lock must never wait on a worker that waits on the main thread. The queue keeps the
  // order in which states were stored.
  shell.deliver_if_changed(build_state(app), [&](const std::string& text) {
    app.run_on_main([window, script = "window.shell && window.shell.update(" + text +
                                                ")"] { window.eval(script); });
  });
}

} // namespace

void push_state(const webshell::App& app) {
  const auto window = app.get_window("main");
  const auto shell = app.state<Shell>();
  if (window && shell) {
    deliver(app, *window, *shell);
  }
  // The pill follows every push, whether or not the main window exists.
  if (const auto pill = app.state<indicator::Indicator>(); pill && pill->hooks.refresh) {
    pill->hooks.refresh(app);
  }
}

void set_connection(const webshell::App& app, nlohmann::json card) {
  if (const auto shell = app.state<Shell>()) {
    shell->set_connect_card(std::move(card));
  }
  push_state(app);
}

} // namespace shell
