#include "commands/cloud_join.h"

#include "web_url/url.h"
#include "core/app_state.h"
#include "session/identity.h"
#include "session/play.h"
#include "shell/account_sections.h"
#include "shell/push.h"
#include "shell/shell.h"
#include "tls/fingerprint.h"
#include "webshell/app.h"

#include <cstdio>

namespace commands {

std::string connect_error_text(const cloud::CloudError& error) {
  // The client's own words when it cannot reach the cloud: no news about the computer.
  static const std::string own_offline = "Can't reach Kestrove Cloud \u00b7 check your internet";
  if (error.code == "forbidden") {
    return "You're not friends with this computer's owner.";
  }
  if (error.code == "not_found") {
    return "That computer isn't available any more.";
  }
  if (error.code == "offline" && error.message != own_offline) {
    return "That computer is offline.";
  }
  return error.message;
}

} // namespace commands

namespace shell {

namespace {

const cloud::Computer* cached_computer(const cloud::AccountSnapshot& snapshot, const std::string& id) {
  if (!snapshot.computers) {
    return nullptr;
  }
  for (const auto* list : {&snapshot.computers->mine, &snapshot.computers->friends}) {
    for (const auto& computer : *list) {
      if (computer.id == id) {
        return &computer;
      }
    }
  }
  return nullptr;
}

} // namespace

std::optional<web_url::url_t> cloud_site_address(const cloud::Cloud& cloud, std::string_view text) {
  auto address = web_url::parse_url(text);
  const auto base = web_url::parse_url(cloud.base_url());
  if (!address || !base || !address->host || !base->host || *address->host != *base->host) {
    return std::nullopt;
  }
  // Plain http only where the cloud itself is plain http, which it is only on loopback.
  const auto host = base->host_text();
  const bool loopback = host == "localhost" || host.starts_with("127.") || host == "::1";
  if (address->scheme != "https" && !(loopback && address->scheme == base->scheme)) {
    return std::nullopt;
  }
  return address;
}

std::variant<session::StartRequest, std::string>
cloud_join_target(const cloud::Cloud& cloud, std::string computer_id, std::string name,
                  session::EntryKind entry, const cloud::JoinResponse& answer) {
  const auto address = cloud_site_address(cloud, answer.url);
  if (!address) {
    return std::string{other_site_text};
  }
  session::StartRequest request;
  request.computer_id = std::move(computer_id);
  request.name = std::move(name);
  request.entry = entry;
  request.viewer_base = address->href();
  if (request.viewer_base.empty() || request.viewer_base.back() != '/') {
    request.viewer_base += '/';
  }
  request.credential = answer.ticket;
  request.client = cloud.http_client();
  request.view.kind = session::ViewLocation::Kind::cloud_page;
  request.view.address = address->href();
  if (answer.direct) {
    for (const auto& endpoint : answer.direct->endpoints) {
      request.host.endpoints.push_back({std::string{link_proto::endpoint_kind_name(endpoint.kind)},
                                        endpoint.address, endpoint.https_port, endpoint.http_port});
    }
    if (!answer.direct->endpoints.empty()) {
      const auto& first = answer.direct->endpoints.front();
      request.host.address = first.address;
      request.host.https_port = first.https_port;
      request.host.http_port = first.http_port;
    }
    if (!answer.direct->server_cert_sha256.empty()) {
      request.host.sha256 = answer.direct->server_cert_sha256;
    }
  }
  return request;
}

std::optional<std::string> connect_computer(const webshell::App& app, const std::string& computer_id,
                                            session::EntryKind entry) {
  const std::string here = "That's the computer you're on.";
  const auto cloud = app.state<cloud::Cloud>();
  const auto shell = app.state<Shell>();
  const auto sessions = app.state<session::Sessions>();
  const auto state = app.state<core::AppState>();
  const auto engine_id = shell ? shell->link_info().engine_cloud_id : std::nullopt;
  if (computer_id == "this" || (engine_id && *engine_id == computer_id)) {
    return here;
  }
  const auto own_print = shell ? engine_cert_sha256(state.get(), *shell) : std::nullopt;
  const auto snapshot = cloud ? cloud->account_snapshot() : cloud::AccountSnapshot{};
  const auto* cached = cached_computer(snapshot, computer_id);
  if (cached && is_this_computer(*cached, engine_id, own_print)) {
    return here;
  }
  if (sessions && sessions->is_playing()) {
    return "You're already playing. Disconnect first.";
  }
  const std::string name = cached ? cached->name : "their computer";
  set_connection(app, session::ConnectStatus::make(computer_id, name, entry, "connecting",
                                                   "Asking Kestrove Cloud\u2026")
                          .to_json());
  // Another session may have started meanwhile; its card stays.
  const auto failed = [&](std::string text) {
    if (!sessions || !sessions->is_playing()) {
      auto card = session::ConnectStatus::make(computer_id, name, entry, "failed", text);
      card.again = session::remember_target(app, computer_id, entry, std::nullopt);
      set_connection(app, card.to_json());
    }
    return std::optional<std::string>{std::move(text)};
  };
  auto identity = session::player_identity(app);
  if (!cloud) {
    return failed(commands::connect_error_text(cloud::offline("no cloud client")));
  }
  auto reply = cloud->join_computer("/computers/" + commands::path_segment(computer_id) + "/connect",
                                    identity.sha256);
  if (const auto* error = std::get_if<cloud::CloudError>(&reply)) {
    return failed(commands::connect_error_text(*error));
  }
  const auto& answer = std::get<cloud::JoinResponse>(reply);
  if (answer.direct) {
    const auto host_print = tls::parse_fingerprint(answer.direct->server_cert_sha256);
    if (host_print && own_print && *host_print == *own_print) {
      return failed(here);
    }
  }
  auto target = cloud_join_target(*cloud, computer_id, name, entry, answer);
  if (auto* error = std::get_if<std::string>(&target)) {
    return failed(std::move(*error));
  }
  if (auto refusal = session::start(app, std::get<session::StartRequest>(std::move(target)),
                                    std::move(identity))) {
    return failed(std::move(*refusal));
  }
  return std::nullopt;
}

} // namespace shell
