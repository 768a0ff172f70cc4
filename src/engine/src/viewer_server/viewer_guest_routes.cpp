#include "viewer_server/viewer_guest_routes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "coach/coach.h"
#include "config/config.h"
#include "core/log_gate.h"
#include "core/log_text.h"
#include "core/logging.h"
#include "guest/cloud_ticket.h"
#include "guest/guest_names.h"
#include "guest/guest_session.h"
#include "guest/invite_file.h"
#include "guest/link_addresses.h"
#include "guest/webrtc_invites.h"
#include "guest_input/guest_input_keys.h"
#include "viewer_rtc/rtc_peer.h"
#include "viewer_server/viewer_guards.h"
#include "viewer_server/viewer_guest_helpers.h"
#include "viewer_record/viewer_guest_record.h"
#include "viewer_server/viewer_guest_status.h"
#include "viewer_server/viewer_player_pair.h"

namespace webrtc_viewer {
namespace {

using guest_session::registry;
using nlohmann::json;

constexpr std::size_t body_limit = 1024;

const http_server::fields_t challenge{{"WWW-Authenticate", "Bearer"}};

std::optional<std::string> token_of(const http_server::request_t& request) {
  const auto header = request.header("Authorization");
  if (!header) {
    return std::nullopt;
  }
  return bearer_token(*header);
}

std::string guest_id_of(const http_server::request_t& request) {
  return request.path_match.size() > 1 ? request.path_match[1] : std::string{};
}

std::string text_member(const json& body, const char* key) {
  const auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string{};
}

void reply_invalid_invite(const http_server::response_ptr& response,
                          webrtc_invites::admit_status_e status) {
  if (status == webrtc_invites::admit_status_e::rate_limited) {
    reply(response, 429, "Too many invalid attempts. Try again later.");
  } else {
    reply(response, 401, "This invite link is invalid, expired or revoked.", challenge);
  }
}

void join_with_ticket(const http_server::response_ptr& response, const std::string& token,
                      const std::string& address) {
  auto checked = check_ticket(token);
  if (const auto* error = std::get_if<std::string>(&checked)) {
    if (const auto count = logging::peer_line_gate().tick("ticket refused", address)) {
      TF_LOG(info) << "WebRTC guest [" << address << "]: cloud ticket refused: " << *error
                   << logging::times_since_last(*count);
    }
    reply(response, 401, "This link is invalid or expired.", challenge);
    return;
  }
  const auto& ticket = std::get<cloud_ticket::ticket_t>(checked);
  if (!webrtc_invites::hosting().enabled()) {
    reply(response, 409, not_hosting_text());
    return;
  }
  const auto now = guest_now();
  if (!cloud_ticket::used_ids().consume(ticket.jti, ticket.expires_at,
                                        std::chrono::system_clock::now())) {
    reply(response, 401, "This link was already used.", challenge);
    return;
  }
  const auto name = guest_session::sanitize_name(ticket.guest_name).value_or("Guest");
  const bool approval = !ticket.skip_approval;
  auto session = webrtc_invites::store().create_session(name, ticket.permissions, approval, now);
  if (!session) {
    reply(response, 503, "Too many guests right now.");
    return;
  }
  auto added =
      registry().add(name, session->info.id, session->info.label, address, ticket.permissions,
                     approval, 1, host_guest_limit, now, ticket.guest_id, ticket_binding(ticket));
  const auto* guest = std::get_if<guest_session::guest_t>(&added);
  if (!guest) {
    webrtc_invites::store().revoke(session->info.id);
    reply(response, 503, "Too many guests right now.");
    return;
  }
  TF_LOG(info) << "WebRTC guest [" << address << "]: " << logging::escaped(guest->name)
               << " joined with a Kestrove Cloud ticket" << (ticket.owner ? " (owner)" : "")
               << (guest->state == guest_session::state_e::pending ? " and is waiting for approval"
                                                                   : "");
  auto document = guest_status(*guest);
  document["session_token"] = session->token;
  reply_json(response, 201, document);
}

void join_with_invite(const http_server::response_ptr& response, const std::string& token,
                      const json& body, const std::string& address) {
  const auto now = guest_now();
  webrtc_invites::invite_info_t invite;
  const auto verified = webrtc_invites::store().verify(token, address, now, invite);
  if (verified != webrtc_invites::admit_status_e::admitted) {
    reply_invalid_invite(response, verified);
    return;
  }
  if (!webrtc_invites::hosting().enabled()) {
    reply(response, 409, not_hosting_text());
    return;
  }
  const auto name = guest_session::sanitize_name(text_member(body, "name"));
  if (!name) {
    reply(response, 400, "Please enter a name.");
    return;
  }
  // A guest of an ordinary link starts without input and asks the host for it.
  const auto permissions =
      invite.session_only ? invite.permissions : guest_session::with_input(invite.permissions, {});
  auto added = registry().add(
      *name, invite.id, invite.label, address, permissions, invite.require_approval,
      static_cast<std::size_t>(std::max(invite.max_viewers, 0)), host_guest_limit, now);
  if (const auto* error = std::get_if<guest_session::add_error_e>(&added)) {
    reply(response, 503,
          *error == guest_session::add_error_e::invite_full
              ? "This invite link already has the maximum number of guests."
              : "Too many guests right now.");
    return;
  }
  const auto& guest = std::get<guest_session::guest_t>(added);
  TF_LOG(info) << "WebRTC guest [" << address << "]: " << logging::escaped(guest.name)
               << " joined with invite " << invite.id
               << (guest.state == guest_session::state_e::pending ? " and is waiting for approval"
                                                                  : "");
  reply_json(response, 201, guest_status(guest));
}

json invite_document(const guest_session::permissions_t& permissions, bool approval) {
  return json{{"host", host_name()},
              {"role", guest_session::preset_name(permissions)},
              {"permissions", guest_session::permissions_json(permissions)},
              {"approval", approval},
              {"hosting", webrtc_invites::hosting().enabled()},
              {"download_url", link_client::download_url(config::webrtc.link_server_url)}};
}

std::string_view target_name(kbm_gamepad::target_e target) {
  static constexpr std::string_view names[] = {
      "",         "a",         "b",         "x",          "y",       "lb",      "rb",
      "lt",       "rt",        "back",      "start",      "guide",   "ls",      "rs",
      "dpad_up",  "dpad_down", "dpad_left", "dpad_right", "ls_up",   "ls_down", "ls_left",
      "ls_right", "rs_up",     "rs_down",   "rs_left",    "rs_right"};
  const auto code = static_cast<std::size_t>(target);
  return code < std::size(names) ? names[code] : std::string_view{};
}

// The coach hub's answer to a guest asking to point and draw; a guest the hub does not know
// (no live viewer, or one that cannot take part) is told the coach is unavailable.
void reply_draw_answer(const http_server::response_ptr& response, const std::string& id,
                       std::uint8_t answer) {
  switch (answer) {
  case 0:
    registry().ask_point_draw(id, guest_now());
    reply_json(response, 202, json{{"result", "pending"}});
    break;
  case 1:
    reply_json(response, 200, json{{"result", "applied"}});
    break;
  case 2:
    reply_json(response, 429, json{{"result", "rate_limited"}, {"retry_ms", 10000}});
    break;
  case 3:
    reply_json(response, 403, json{{"result", "not_allowed"}});
    break;
  default:
    reply_json(response, 503, json{{"result", "unavailable"}});
    break;
  }
}

} // namespace

void post_guest_join(http_server::response_ptr response, http_server::request_ptr request) {
  if (!origin_allowed(response, *request)) {
    return;
  }
  const auto token = token_of(*request);
  if (!token) {
    reply(response, 401, "Missing invite token.", challenge);
    return;
  }
  const auto body = json_body(response, *request, body_limit);
  if (!body) {
    return;
  }
  const auto address = client_address(*request);
  // A guest's browser makes its offer once admitted.
  viewer_rtc::prepare_certificate();
  if (cloud_ticket::is_ticket(*token)) {
    join_with_ticket(response, *token, address);
  } else {
    join_with_invite(response, *token, *body, address);
  }
}

void get_guest_invite(http_server::response_ptr response, http_server::request_ptr request) {
  if (!origin_allowed(response, *request)) {
    return;
  }
  const auto token = token_of(*request);
  if (!token) {
    reply(response, 401, "Missing invite token.", challenge);
    return;
  }
  if (cloud_ticket::is_ticket(*token)) {
    auto checked = check_ticket(*token);
    const auto* ticket = std::get_if<cloud_ticket::ticket_t>(&checked);
    if (!ticket) {
      reply(response, 401, "This link is invalid or expired.", challenge);
      return;
    }
    auto document = invite_document(ticket->permissions, !ticket->skip_approval);
    document["name"] = ticket->guest_name;
    reply_json(response, 200, document);
    return;
  }
  webrtc_invites::invite_info_t invite;
  const auto verified =
      webrtc_invites::store().verify(*token, client_address(*request), guest_now(), invite);
  if (verified != webrtc_invites::admit_status_e::admitted) {
    reply_invalid_invite(response, verified);
    return;
  }
  reply_json(response, 200, invite_document(invite.permissions, invite.require_approval));
}

void get_guest_keymap(http_server::response_ptr response, http_server::request_ptr request) {
  if (!origin_allowed(response, *request)) {
    return;
  }
  const auto guest = registry().get(guest_id_of(*request));
  if (!guest || guest->state != guest_session::state_e::admitted) {
    reply(response, 404, "Not Found");
    return;
  }
  auto bindings = json::array();
  const auto& map = config::input.kbm_gamepad;
  for (std::size_t key = 0; key < map.size(); ++key) {
    const auto target = map[key];
    if (target == kbm_gamepad::target_e::none || target == kbm_gamepad::target_e::guide) {
      continue;
    }
    const auto code = guest_input::vk_to_code(static_cast<std::uint8_t>(key));
    if (!code) {
      continue;
    }
    bindings.push_back({{"code", *code}, {"target", target_name(target)}});
  }
  reply_json(response, 200, json{{"bindings", std::move(bindings)}});
}

void get_guest(http_server::response_ptr response, http_server::request_ptr request) {
  if (!origin_allowed(response, *request)) {
    return;
  }
  const auto id = guest_id_of(*request);
  if (const auto guest = registry().touch(id, guest_now())) {
    reply_json(response, 200, guest_status(*guest));
    return;
  }
  if (const auto reason = registry().end_reason(id)) {
    reply_json(response, 200,
               json{{"id", id}, {"state", "ended"}, {"reason", guest_session::to_string(*reason)}});
    return;
  }
  reply(response, 404, "Not Found");
}

void delete_guest(http_server::response_ptr response, http_server::request_ptr request) {
  if (!origin_allowed(response, *request)) {
    return;
  }
  registry().remove(guest_id_of(*request), guest_session::end_reason_e::left);
  response->write(204, {}, security_headers(""));
}

void post_guest_request(http_server::response_ptr response, http_server::request_ptr request) {
  if (!origin_allowed(response, *request)) {
    return;
  }
  const auto body = json_body(response, *request, body_limit);
  if (!body) {
    return;
  }
  const auto id = guest_id_of(*request);
  const auto coach = text_member(*body, "coach");
  if (coach == "point_draw" || coach == "draw") {
    const auto guest = registry().get(id);
    if (!guest || guest->state != guest_session::state_e::admitted) {
      reply_json(response, 409, json{{"result", "not_admitted"}});
    } else if (guest->permissions.point_draw) {
      reply_json(response, 200, json{{"result", "applied"}});
    } else if (guest->watch_only) {
      reply_json(response, 403, json{{"result", "not_allowed"}});
    } else {
      reply_draw_answer(response, id, coach::request_draw(coach::browser_key(id)));
    }
    return;
  }
  const auto role = guest_session::role_from_string(text_member(*body, "role"));
  if (!role) {
    reply(response, 400, "Unknown role.");
    return;
  }
  switch (registry().request_role(id, *role, guest_now())) {
  case guest_session::request_result_e::applied:
    reply_json(response, 200, json{{"result", "applied"}});
    break;
  case guest_session::request_result_e::pending:
    reply_json(response, 202, json{{"result", "pending"}});
    break;
  case guest_session::request_result_e::rate_limited:
    reply_json(response, 429, json{{"result", "rate_limited"}});
    break;
  default:
    reply_json(response, 409, json{{"result", "not_admitted"}});
    break;
  }
}

void post_guest_inputs(http_server::response_ptr response, http_server::request_ptr request) {
  if (!origin_allowed(response, *request)) {
    return;
  }
  const auto body = json_body(response, *request, body_limit);
  if (!body) {
    return;
  }
  std::optional<bool> gamepad_off;
  std::optional<bool> keyboard_mouse_off;
  for (const auto& [key, off] :
       {std::pair{"gamepad", &gamepad_off}, std::pair{"keyboard_mouse", &keyboard_mouse_off}}) {
    const auto found = body->find(key);
    if (found == body->end()) {
      continue;
    }
    if (!found->is_boolean()) {
      reply(response, 400, "'gamepad' and 'keyboard_mouse' must be booleans.");
      return;
    }
    *off = !found->get<bool>();
  }
  const auto id = guest_id_of(*request);
  if (!registry().set_self_off(id, gamepad_off, keyboard_mouse_off)) {
    reply_json(response, 409, json{{"result", "not_admitted"}});
    return;
  }
  const auto guest = registry().get(id);
  reply_json(response, 200, guest ? guest_status(*guest) : json(nullptr));
}

void register_guest_routes(http_server::server_t& server) {
  constexpr auto id = "([0-9a-f]{32})";
  server.resource("POST", "^/guest/join$", post_guest_join);
  server.resource("POST", "^/guest/player-pair$", post_guest_player_pair);
  server.resource("GET", "^/guest/invite$", get_guest_invite);
  server.resource("GET", std::string{"^/guest/"} + id + "/keymap$", get_guest_keymap);
  server.resource("GET", std::string{"^/guest/"} + id + "$", get_guest);
  server.resource("DELETE", std::string{"^/guest/"} + id + "$", delete_guest);
  server.resource("POST", std::string{"^/guest/"} + id + "/request$", post_guest_request);
  server.resource("POST", std::string{"^/guest/"} + id + "/inputs$", post_guest_inputs);
}

} // namespace webrtc_viewer
