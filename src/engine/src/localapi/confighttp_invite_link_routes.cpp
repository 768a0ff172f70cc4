// The personal invite link's two routes and the link they answer with.
#include <chrono>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/logging.h"
#include "guest/invite_file.h"
#include "guest/invite_links.h"
#include "guest_links/link_supervisor.h"
#include "localapi/confighttp_invite_routes.h"
#include "localapi/confighttp_invite_link_routes.h"
#include "net/network.h"
#include "viewer_supervision/viewer_manager.h"
#include "viewer_server/viewer_server.h"

namespace confighttp {

namespace {

webrtc_invites::time_point_t now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// The link server's public address while the link is up; links then go through it.
std::string link_origin() {
  const auto link = link_client::status();
  return link.state == link_client::state_e::online ? link.public_url : std::string{};
}

// Only when the store could not draw a token; a link without one must not pass as made.
void send_not_made(const https_response_t& response) {
  send_json(response, 500,
            nlohmann::json{{"error", "The personal link could not be made"},
                           {"status", false},
                           {"status_code", 500}});
}

} // namespace

std::optional<std::string> guest_invite_url(const https_request_t& request,
                                            std::string_view token) {
  return webrtc_invites::share_url(config::webrtc.webrtc_allowed, link_origin(),
                                   net::tailnet_address(), guest_local_address(request),
                                   webrtc_viewer::port(), token);
}

std::optional<std::string> checked_guest_invite_prefix(const https_response_t& response,
                                                       const https_request_t& request) {
  auto prefix = guest_invite_url(request, {});
  if (!prefix) {
    send_json(response, 409,
              nlohmann::json{
                  {"status", false},
                  {"error", "no_shareable_address"},
                  {"message", "No guest link is available for the current access policy. Connect "
                              "remote access for an internet link, or use local device pairing."},
                  {"webrtc_allowed", config::webrtc.webrtc_allowed},
              },
              {{"Cache-Control", "no-store"}});
  }
  return prefix;
}

void send_invite_link(const https_response_t& response, std::string_view prefix,
                      const webrtc_invites::created_invite_t& invite) {
  send_response(response, nlohmann::json{
                              {"status", true},
                              {"url", std::string{prefix} + invite.token},
                              {"invite", webrtc_invite_to_json(invite.info)},
                          });
}

void getTallowfenInviteLink(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    // The address comes first: a refused request leaves the store as it was.
    const auto prefix = checked_guest_invite_prefix(response, request);
    if (!prefix) {
      return;
    }
    const auto invite = webrtc_invites::store().personal(now());
    if (!invite) {
      send_not_made(response);
      return;
    }
    if (!webrtc_invites::persist()) {
      TF_LOG(warning) << "WebRTC invites: the personal link works now but will not survive a "
                         "restart";
    }
    send_invite_link(response, *prefix, *invite);
  });
}

void rotateTallowfenInviteLink(https_response_t response, https_request_t request) {
  handle_route(response, request, {.csrf = true}, [&] {
    const auto prefix = checked_guest_invite_prefix(response, request);
    if (!prefix) {
      return;
    }
    const auto rotated = webrtc_invites::store().rotate_personal(now());
    if (!rotated) {
      send_not_made(response);
      return;
    }
    const auto& [invite, old_id] = *rotated;
    if (!old_id.empty()) {
      webrtc_viewer::disconnect_invite(old_id);
    }
    if (!webrtc_invites::persist()) {
      TF_LOG(warning) << "WebRTC invites: the new personal link works now but will not survive a "
                         "restart";
    }
    TF_LOG(info) << "WebRTC invites: personal link rotated";
    send_invite_link(response, *prefix, invite);
  });
}

} // namespace confighttp
