// The browser invite routes. The store keeps the invites and their file; these routes check
// the request, decide which address a new link points at, and report. The funnel's public
// address is asked of the tailnet tool, which may take seconds: those replies are finished
// off the local API's one worker.
#include "localapi/confighttp_invite_routes.h"

#include <chrono>
#include <optional>
#include <utility>

#include <boost/asio/ip/address.hpp>

#include "config/config.h"
#include "core/logging.h"
#include "guest/invite_file.h"
#include "guest/link_addresses.h"
#include "guest/link_status.h"
#include "guest_links/link_supervisor.h"
#include "guest_links/presence.h"
#include "localapi/confighttp_invite_reach.h"
#include "localapi/confighttp_live_body.h"
#include "net/network.h"
#include "viewer_server/viewer_funnel.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_server/viewer_server.h"
#include "viewer/webrtc_viewer.h"

namespace confighttp {

namespace {

using guest_session::permissions_t;
using webrtc_invites::time_point_t;

time_point_t invite_clock_now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::int64_t invite_unix_seconds(time_point_t t) {
  return t.time_since_epoch().count() / 1'000'000;
}

// The link's public URL while it is online, else "".
std::string online_link_origin() {
  const auto status = link_client::status();
  return status.state == link_client::state_e::online ? status.public_url : std::string{};
}

nlohmann::json invite_funnel_json(const webrtc_viewer::funnel_result_t& funnel) {
  if (!funnel) {
    return nullptr;
  }
  return nlohmann::json{{"host", funnel->host}, {"port", funnel->port}};
}

// What a create request settled before its link's host is known.
struct pending_invite_t {
  std::string label;
  int ttl_minutes = 60;
  int max_viewers = 1;
  permissions_t rights;
  bool require_approval = true;
  std::string allowed;
};

// The last steps of a create: the host's checks, the store, the file and the reply.
void finish_invite_create(const https_response_t& response, const pending_invite_t& pending,
                          const std::optional<std::string>& host, std::uint16_t port,
                          const std::string& link_origin) {
  if (link_origin.empty()) {
    if (!host) {
      bad_request(response, "Invalid 'host': use a DNS name or an IP address");
      return;
    }
    if (!invite_reach::reachable(*host, pending.allowed)) {
      bad_request(response,
                  "The invite address is not reachable under the running guest access policy");
      return;
    }
  }
  auto created =
      webrtc_invites::store().create(pending.label, pending.ttl_minutes, pending.max_viewers,
                                     invite_clock_now(), pending.rights, pending.require_approval);
  if (!created) {
    bad_request(response, "'ttl_minutes' must be " +
                              std::to_string(webrtc_invites::min_lifetime_minutes) + "-" +
                              std::to_string(webrtc_invites::max_lifetime_minutes) +
                              " and 'max_viewers' must be 1-" +
                              std::to_string(webrtc_invites::max_invite_viewers));
    return;
  }
  if (!webrtc_invites::persist()) {
    TF_LOG(warning) << "WebRTC invites: the new invite works now but will not survive a restart";
  }
  TF_LOG(info) << "WebRTC invites: created invite " << created->info.id << " for "
               << pending.ttl_minutes << " minutes";
  // The only time this invite's token is shown: the store keeps its digest alone.
  const auto url = link_origin.empty() ? webrtc_invites::invite_url(*host, port, created->token)
                                       : link_client::invite_url(link_origin, created->token);
  send_status_response(
      response, nlohmann::json{{"invite", webrtc_invite_to_json(created->info)}, {"url", url}});
}

} // namespace

nlohmann::json webrtc_invite_to_json(const webrtc_invites::invite_info_t& invite) {
  return nlohmann::json{
      {"id", invite.id},
      {"label", invite.label},
      {"created", invite_unix_seconds(invite.created)},
      {"expires", invite_unix_seconds(invite.expires)},
      {"max_viewers", invite.max_viewers},
      {"active_viewers", invite.active},
      {"role", guest_session::preset_name(invite.permissions)},
      {"permissions", guest_session::permissions_json(invite.permissions)},
      {"require_approval", invite.require_approval},
      {"personal", invite.personal},
      {"downgraded", invite.downgraded},
  };
}

std::variant<permissions_t, std::string> invite_permissions_from_json(const nlohmann::json& body,
                                                                      const permissions_t& base) {
  auto rights = base;
  if (!body.is_object()) {
    return rights;
  }
  if (const auto role = body.find("role"); role != body.end()) {
    const auto parsed = guest_session::role_from_string(role->get<std::string>());
    if (!parsed) {
      return std::string{"'role' must be 'watch', 'controller' or 'keyboard_mouse'"};
    }
    rights = guest_session::with_input(rights, guest_session::preset(*parsed));
  }
  if (const auto named = body.find("permissions"); named != body.end()) {
    const auto read = guest_session::permissions_from_json(*named, rights);
    if (!read) {
      return std::string{"'permissions' must be an object of booleans"};
    }
    rights = *read;
  }
  return rights;
}

bool refuse_input_link(const https_response_t& response, const permissions_t& rights) {
  if (guest_session::with_input(rights, permissions_t{}) == rights) {
    return false;
  }
  send_json(response, 409,
            nlohmann::json{
                {"status", false},
                {"status_code", 409},
                {"error", "Links are view only. Give a controller from the person's row once "
                          "they are in."},
                {"code", "links_view_only"},
            });
  return true;
}

std::string guest_local_address(const https_request_t& request) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(request->local.address, ec);
  if (ec) {
    address = boost::asio::ip::address_v4::any();
  }
  address = net::normalize_address(address);
  if (!address.is_loopback() && !address.is_unspecified()) {
    return address.to_string();
  }
  for (const auto& endpoint : player_link::current_endpoints()) {
    if (endpoint.kind == "lan") {
      return endpoint.address;
    }
  }
  return {};
}

void getWebrtcInvites(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    const auto& allowed = config::webrtc.webrtc_allowed;
    auto invites = nlohmann::json::array();
    for (const auto& invite : webrtc_invites::store().list(invite_clock_now())) {
      invites.push_back(webrtc_invite_to_json(invite));
    }
    const auto origin = online_link_origin();
    const auto port = webrtc_viewer::port();
    nlohmann::json reply{
        {"invites", std::move(invites)},
        {"viewer_port", port},
        {"max_viewers", config::webrtc.webrtc_max_viewers},
        {"active_viewers", webrtc_viewer::active_viewer_count()},
        {"webrtc_allowed", allowed},
        {"suggested_host", net::tailnet_address()},
        {"invite_link_policy", "runtime_reach"},
        {"cloud_invites_available", allowed == "wan" && !origin.empty()},
    };
    reply["invite_link_available"] =
        webrtc_invites::share_url(allowed, allowed == "wan" ? origin : std::string{},
                                  reply["suggested_host"].get<std::string>(),
                                  guest_local_address(request), port, {})
            .has_value();
    // The tailnet tool may take seconds to answer: the worker goes on meanwhile.
    webrtc_viewer::funnel_endpoint_async(
        [response, reply = std::move(reply)](webrtc_viewer::funnel_result_t funnel) mutable {
          reply["funnel"] = invite_funnel_json(funnel);
          send_status_response(response, std::move(reply));
        });
  });
}

void createWebrtcInvite(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "CreateWebrtcInvite", [&](const nlohmann::json& body) {
      pending_invite_t pending;
      pending.label = body.value("label", std::string{});
      pending.ttl_minutes = live::int32_or(body, "ttl_minutes", 60);
      pending.max_viewers = live::int32_or(body, "max_viewers", 1);
      auto rights = invite_permissions_from_json(body, permissions_t{});
      if (const auto* error = std::get_if<std::string>(&rights)) {
        bad_request(response, *error);
        return;
      }
      pending.rights = std::get<permissions_t>(rights);
      if (refuse_input_link(response, pending.rights)) {
        return;
      }
      pending.require_approval = body.value("require_approval", true);
      pending.allowed = config::webrtc.webrtc_allowed;

      const auto port = webrtc_viewer::port();
      const auto origin = pending.allowed == "wan" ? online_link_origin() : std::string{};
      auto plan =
          invite_reach::plan_link(body, {.allowed = pending.allowed, .link_origin = origin});
      if (const auto* error = std::get_if<std::string>(&plan)) {
        bad_request(response, *error);
        return;
      }
      const auto& chosen = std::get<invite_reach::plan_t>(plan);
      switch (chosen.via) {
      case invite_reach::via_e::link_origin:
        finish_invite_create(response, pending, std::nullopt, port, origin);
        return;
      case invite_reach::via_e::funnel:
        // The tailnet tool may take seconds to answer: the worker goes on meanwhile.
        webrtc_viewer::funnel_endpoint_async([response,
                                              pending](webrtc_viewer::funnel_result_t funnel) {
          if (!funnel) {
            bad_request(response, "Tailscale Funnel is not active for the viewer port");
            return;
          }
          finish_invite_create(response, pending, webrtc_invites::normalize_url_host(funnel->host),
                               funnel->port, {});
        });
        return;
      case invite_reach::via_e::host:
        finish_invite_create(response, pending, webrtc_invites::normalize_url_host(chosen.host),
                             port, {});
        return;
      case invite_reach::via_e::found:
        break;
      }
      auto candidate = net::tailnet_address();
      if (candidate.empty()) {
        candidate = guest_local_address(request);
      }
      finish_invite_create(response, pending, webrtc_invites::normalize_url_host(candidate), port,
                           {});
    });
  });
}

void deleteWebrtcInvite(https_response_t response, https_request_t request) {
  handle_route(response, request, {.csrf = true}, [&] {
    const auto id = std::string{live::path_id(request)};
    const bool revoked = webrtc_invites::store().revoke(id);
    if (revoked) {
      webrtc_viewer::disconnect_invite(id);
      if (!webrtc_invites::persist()) {
        TF_LOG(warning)
            << "WebRTC invites: revocation is active now but the invite file could not be updated";
      }
      TF_LOG(info) << "WebRTC invites: revoked invite " << id;
    }
    send_response(response, nlohmann::json{{"status", revoked}});
  });
}

void updateWebrtcInvite(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "UpdateWebrtcInvite", [&](const nlohmann::json& body) {
      const bool object = body.is_object();
      const bool names_rights = object && (body.contains("role") || body.contains("permissions"));
      if (!names_rights && !(object && body.contains("require_approval"))) {
        bad_request(response, "Give 'role', 'permissions' or 'require_approval'");
        return;
      }
      const auto id = std::string{live::path_id(request)};
      const auto now = invite_clock_now();
      std::optional<permissions_t> rights;
      if (names_rights) {
        permissions_t base;
        for (const auto& invite : webrtc_invites::store().list(now)) {
          if (invite.id == id) {
            base = invite.permissions;
            break;
          }
        }
        auto read = invite_permissions_from_json(body, base);
        if (const auto* error = std::get_if<std::string>(&read)) {
          bad_request(response, *error);
          return;
        }
        rights = std::get<permissions_t>(read);
        if (refuse_input_link(response, *rights)) {
          return;
        }
      }
      std::optional<bool> approval;
      if (body.contains("require_approval")) {
        approval = live::boolean(body, "require_approval");
        if (!approval) {
          bad_request(response, "'require_approval' must be a boolean");
          return;
        }
      }
      const auto result = webrtc_invites::store().update(id, rights, approval, now);
      if (const auto* changed = std::get_if<webrtc_invites::invite_info_t>(&result)) {
        if (!webrtc_invites::persist()) {
          TF_LOG(warning) << "WebRTC invites: the change works now but will not survive a restart";
        }
        TF_LOG(info) << "WebRTC invites: updated invite " << id;
        send_status_response(response, nlohmann::json{{"invite", webrtc_invite_to_json(*changed)}});
        return;
      }
      using update_error_e = webrtc_invites::invite_store_t::update_error_e;
      if (std::get<update_error_e>(result) == update_error_e::personal_needs_approval) {
        bad_request(response, "The personal link always requires approval");
        return;
      }
      not_found(response, "Unknown invite");
    });
  });
}

} // namespace confighttp
