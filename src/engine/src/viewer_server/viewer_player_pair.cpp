#include "viewer_server/viewer_player_pair.h"

#include <chrono>
#include <optional>
#include <variant>

#include "config/config.h"
#include "core/log_text.h"
#include "core/logging.h"
#include "gamestream/nvhttp.h"
#include "gamestream/nvhttp_authorization.h"
#include "guest/cloud_ticket.h"
#include "guest/guest_names.h"
#include "guest/guest_session.h"
#include "guest/invite_file.h"
#include "guest_links/presence.h"
#include "guest/player_link.h"
#include "guest/player_link_endpoints.h"
#include "guest/webrtc_invites.h"
#include "guest/webtransport.h"
#include "stream/rtsp.h"
#include "viewer_media/viewer_gates.h"
#include "viewer_server/viewer_guards.h"
#include "viewer_server/viewer_guest_helpers.h"
#include "viewer_record/viewer_guest_record.h"
#include "viewer_supervision/viewer_player_sync.h"

namespace webrtc_viewer {
namespace {

using guest_session::registry;
using nlohmann::json;

constexpr std::size_t pair_body_limit = 16384;
constexpr auto gone_text = "This guest is no longer connected.";

pair_reply_t text(unsigned status, std::string message, bool challenge = false) {
  return pair_reply_t{status, std::move(message), nullptr, challenge};
}

pair_reply_t document(unsigned status, json body) {
  return pair_reply_t{status, {}, std::move(body), false};
}

enum class kind_e { share_link, cloud };

struct found_t {
  guest_session::guest_t guest;
  kind_e kind;
};

using lookup_t = std::variant<found_t, pair_reply_t>;

lookup_t cloud_guest(std::string_view token, const std::string& address) {
  auto checked = check_ticket(token);
  const auto* ticket = std::get_if<cloud_ticket::ticket_t>(&checked);
  if (!ticket) {
    return text(401, "This link is invalid or expired.", true);
  }
  if (!ticket->skip_approval) {
    return text(401, "This link needs the host's approval: join first.", true);
  }
  if (!webrtc_invites::hosting().enabled()) {
    return text(409, not_hosting_text());
  }
  if (!cloud_ticket::used_ids().consume(ticket->jti, ticket->expires_at,
                                        std::chrono::system_clock::now())) {
    return text(401, "This link was already used.", true);
  }
  const auto now = guest_now();
  const auto name = guest_session::sanitize_name(ticket->guest_name).value_or("Guest");
  auto session = webrtc_invites::store().create_session(name, ticket->permissions, false, now);
  if (!session) {
    return text(503, "Too many guests right now.");
  }
  auto added =
      registry().add(name, session->info.id, session->info.label, address, ticket->permissions,
                     false, 1, host_guest_limit, now, ticket->guest_id, ticket_binding(*ticket));
  const auto* guest = std::get_if<guest_session::guest_t>(&added);
  if (!guest) {
    webrtc_invites::store().revoke(session->info.id);
    return text(503, "Too many guests right now.");
  }
  auto stored = registry().get(guest->id);
  if (!stored) {
    return text(409, gone_text);
  }
  return found_t{std::move(*stored), kind_e::cloud};
}

lookup_t invite_guest(std::string_view token, const std::string& guest_id,
                      const std::string& address) {
  const auto now = guest_now();
  webrtc_invites::invite_info_t invite;
  const auto verified = webrtc_invites::store().verify(token, address, now, invite);
  if (verified == webrtc_invites::admit_status_e::rate_limited) {
    return text(429, "Too many invalid attempts. Try again later.");
  }
  if (verified != webrtc_invites::admit_status_e::admitted) {
    return text(401, "This join session is invalid or expired.", true);
  }
  if (guest_id.empty()) {
    // The cloud guest that joined with this join session's token.
    for (auto& guest : registry().list()) {
      if (guest.invite_id == invite.id && !guest.cloud_id.empty()) {
        return found_t{std::move(guest), kind_e::cloud};
      }
    }
    return text(403, gone_text);
  }
  const json refused{{"status", false}, {"error", gone_text}};
  if (!guest_session::is_guest_id(guest_id)) {
    webrtc_invites::store().record_failure(address, now);
    return document(403, refused);
  }
  auto guest = registry().get(guest_id);
  if (!guest) {
    if (const auto reason = registry().end_reason(guest_id)) {
      auto ended = refused;
      ended["ended"] = true;
      ended["reason"] = guest_session::to_string(*reason);
      return document(403, ended);
    }
    webrtc_invites::store().record_failure(address, now);
    return document(403, refused);
  }
  // The guest id is the capability: one of another invite counts as a guess.
  if (guest->invite_id != invite.id || !guest->cloud_id.empty()) {
    webrtc_invites::store().record_failure(address, now);
    return document(403, refused);
  }
  if (!webrtc_invites::hosting().enabled()) {
    return document(409, json{{"status", false}, {"error", not_hosting_text()}});
  }
  return found_t{std::move(*guest), kind_e::share_link};
}

std::optional<std::string> string_member(const json& body, const char* key, bool& bad) {
  const auto found = body.find(key);
  if (found == body.end()) {
    return std::string{};
  }
  if (!found->is_string()) {
    bad = true;
    return std::nullopt;
  }
  return found->get<std::string>();
}

} // namespace

pair_reply_t pair_player(std::string_view token, const json& body,
                         const std::string& client_address) {
  bool bad = false;
  const auto client_cert = string_member(body, "client_cert", bad);
  const auto name = string_member(body, "name", bad);
  const auto guest_id = string_member(body, "guest_id", bad);
  if (bad) {
    return text(400, "'client_cert', 'name' and 'guest_id' must be strings.");
  }
  const auto player_name = guest_session::sanitize_name(*name).value_or("Kestrove Player");
  const auto cert_hash = player_link::cert_sha256(*client_cert);
  if (cert_hash.empty()) {
    return text(400, "'client_cert' must be a PEM certificate.");
  }

  auto lookup = cloud_ticket::is_ticket(token) ? cloud_guest(token, client_address)
                                               : invite_guest(token, *guest_id, client_address);
  if (auto* refused = std::get_if<pair_reply_t>(&lookup)) {
    return std::move(*refused);
  }
  const auto& [guest, kind] = std::get<found_t>(lookup);
  const bool share_link = kind == kind_e::share_link;

  if (guest.state != guest_session::state_e::admitted) {
    return document(409, json{{"status", false}, {"pending", true}});
  }
  if (share_link && guest.player_refused) {
    return document(403, json{{"status", false},
                              {"code", "player_refused"},
                              {"error", "The host removed Kestrove Player for this visit. Keep "
                                        "watching in the browser view."}});
  }
  if (!guest.client_cert_sha256.empty() && guest.client_cert_sha256 != cert_hash) {
    TF_LOG(warning) << "WebRTC guest [" << client_address
                    << "]: Player certificate does not match the one the ticket names";
    return text(403, "This Player is not the one the link was issued for.");
  }

  const auto [mask, paused] = player_state(guest, app_gate_open().load());
  const auto client_name = guest.name + " (" + player_name + ")";

  std::string uuid;
  if (share_link) {
    auto paired = nvhttp::pair_session_client(client_name, *client_cert, mask, guest.id);
    if (const auto* error = std::get_if<nvhttp::pair_session_error_e>(&paired)) {
      if (*error == nvhttp::pair_session_error_e::already_paired) {
        return document(409, json{{"status", false},
                                  {"code", "already_paired"},
                                  {"error", "This Kestrove Player is already paired with this "
                                            "computer. Connect to it from your computers "
                                            "instead."}});
      }
      return text(400, "'client_cert' must be a PEM certificate.");
    }
    uuid = std::get<std::string>(paired);
  } else {
    uuid = nvhttp::pair_cloud_client(client_name, *client_cert, mask, guest.cloud_id);
  }
  if (uuid.empty() || !registry().set_player(guest.id, player_name, cert_hash, uuid)) {
    nvhttp::unpair_client(uuid);
    return text(409, gone_text);
  }

  const auto stored_cert = nvhttp::get_cert_by_uuid(uuid);
  if (!stored_cert.empty()) {
    rtsp_stream::update_app_paused_by_cert(stored_cert, paused);
  }
  std::string replaced;
  {
    auto& table = player_table();
    std::lock_guard lock{table.mutex};
    auto& entry = table.players[guest.id];
    if (entry.session && !entry.uuid.empty() && entry.uuid != uuid) {
      replaced = entry.uuid;
    }
    entry = player_t{uuid, mask, paused, share_link, stored_cert};
  }
  if (!replaced.empty()) {
    nvhttp::unpair_client(replaced);
  }
  TF_LOG(info) << "WebRTC guest [" << client_address << "]: " << logging::escaped(guest.name)
               << " plays with Kestrove Player " << uuid
               << (share_link ? " (share link, this session only)" : "");

  auto endpoints = player_link::current_endpoints();
  if (share_link) {
    endpoints = webtransport::endpoints_for_client(endpoints, client_address);
  }
  return document(200, json{{"status", true},
                            {"server_cert", nvhttp::server_cert_pem()},
                            {"endpoints", player_link::endpoints_json(endpoints)},
                            {"app", "Desktop"},
                            {"host_name", host_name()},
                            {"uuid", uuid},
                            {"guest_id", guest.id},
                            {"session", share_link}});
}

void post_guest_player_pair(http_server::response_ptr response, http_server::request_ptr request) {
  if (!origin_allowed(response, *request)) {
    return;
  }
  const auto header = request->header("Authorization");
  const auto token = header ? bearer_token(*header) : std::nullopt;
  if (!token) {
    reply(response, 401, "Missing join session.", {{"WWW-Authenticate", "Bearer"}});
    return;
  }
  const auto body = json_body(response, *request, pair_body_limit);
  if (!body) {
    return;
  }
  const auto answer = pair_player(*token, *body, client_address(*request));
  if (!answer.body.is_null()) {
    reply_json(response, answer.status, answer.body);
  } else if (answer.challenge) {
    reply(response, answer.status, answer.message, {{"WWW-Authenticate", "Bearer"}});
  } else {
    reply(response, answer.status, answer.message);
  }
}

} // namespace webrtc_viewer
