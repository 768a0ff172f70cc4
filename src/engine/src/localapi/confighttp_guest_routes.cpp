// The guest routes. The registry keeps the rules (who may be admitted, what a role gives,
// when a request counts as answered); these routes check the request, call the registry in a
// fixed order, make the invite of a refused guest ask for approval, and report.
#include "localapi/confighttp_guest_routes.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "coach/coach.h"
#include "config/config.h"
#include "core/logging.h"
#include "gamestream/now_playing.h"
#include "gamestream/nvhttp.h"
#include "guest/guest_reports.h"
#include "guest/invite_file.h"
#include "guest/webrtc_invites.h"
#include "input/input_host_priority.h"
#include "localapi/confighttp_hosting_routes.h"
#include "localapi/confighttp_live_body.h"
#include "app_lease/app_lease.h"
#include "rewind_service/rewind_viewers.h"
#include "viewer_media/viewer_gates.h"

namespace confighttp {

using nlohmann::json;
namespace gs = guest_session;

namespace {
// Its own name: the routes' files are compiled together.
namespace guest_routes {

constexpr std::int32_t min_hold_ms = 1;
constexpr std::int32_t max_hold_ms = 3000;
// A hold the configuration set above the owner's limit stays as long as it is not changed.
constexpr std::int32_t max_extended_hold_ms = 5000;

const std::string hold_range_message =
    "'hold_ms' must be " + std::to_string(min_hold_ms) + "-" + std::to_string(max_hold_ms);

gs::time_point_t now() {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::int64_t unix_seconds(gs::time_point_t time) {
  return time.time_since_epoch().count() / 1'000'000;
}

template <typename T> json optional_or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

json coach_json(const gs::guest_t& guest) {
  const auto person = coach::guest_person(guest.id, guest.player_key);
  if (!person) {
    return nullptr;
  }
  return {{"sees", person->sees},
          {"asks_draw", person->asks_draw},
          {"colour", static_cast<unsigned>(person->colour)},
          {"dropped",
           {{"rate", person->dropped_rate},
            {"malformed", person->dropped_malformed},
            {"rights", person->dropped_rights}}}};
}

json rewind_json(const gs::guest_t& guest) {
  json rewind = {
      {"look_back", guest.rewind}, {"clip", guest.clip}, {"mode", "live"}, {"behind_ms", 0}};
  if (const auto position = rewind_track::viewer_position(guest.id)) {
    rewind["mode"] = position->first == rewind_track::mode_e::paused ? "paused" : "playing";
    rewind["behind_ms"] = position->second;
  }
  return rewind;
}

json request_json(const gs::guest_t& guest) {
  if (!guest.request_pending) {
    return nullptr;
  }
  return {{"role", gs::to_string(guest.request_role)},
          {"since", unix_seconds(guest.request_since)}};
}

json squad_role(const gs::guest_t& guest) {
  return guest.stream ? text_or_null(guest.stream->role) : json(nullptr);
}

// The invite a refused guest came through asks for approval from now on.
bool require_approval(const std::string& invite_id) {
  return webrtc_invites::store().require_approval(invite_id);
}

// --- one guest ---------------------------------------------------------------------------

struct change_t {
  std::string id;
  std::string action;
  std::optional<gs::role_e> role;
  std::optional<gs::guest_t> guest;
  std::optional<gs::permissions_t> rights;
  bool has_permissions = false;
};

// The action's result; nothing when it has replied itself.
using outcome_t = std::optional<bool>;

outcome_t allow(const https_response_t& response, const json& body, const change_t& change) {
  if (body.contains("source")) {
    auto choice = share_source_from_json(body["source"]);
    if (const auto* error = std::get_if<std::string>(&choice)) {
      bad_request(response, *error);
      return std::nullopt;
    }
    const auto& source = std::get<0>(choice);
    const bool pending = change.guest && change.guest->state == gs::state_e::pending;
    // The first guest in decides what is shared; later guests see what is shared already.
    bool anyone_admitted = false;
    for (const auto& other : gs::registry().list()) {
      anyone_admitted = anyone_admitted || other.state == gs::state_e::admitted;
    }
    if (pending && !anyone_admitted && !apply_share_source_or_reply(response, source)) {
      return std::nullopt;
    }
  }
  return gs::registry().allow(change.id, change.rights, now());
}

outcome_t deny(const change_t& change) {
  if (!change.guest || change.guest->state != gs::state_e::pending) {
    return false;
  }
  return gs::registry().remove(change.id, gs::end_reason_e::denied);
}

outcome_t kick(const json& body, const change_t& change) {
  // Read before anything changes: a mistyped "block" refuses the whole request.
  const bool block = body.value("block", false);
  if (!gs::registry().remove(change.id, gs::end_reason_e::kicked)) {
    return false;
  }
  if (block && change.guest && !change.guest->cloud_id.empty()) {
    const bool removed = nvhttp::unpair_cloud_client(change.guest->cloud_id).first;
    TF_LOG(info) << "Guest " << change.id << ": blocked; "
                 << (removed ? "Player pairing removed" : "no Player paired");
  }
  return true;
}

outcome_t set_rewind(const https_response_t& response, const json& body, const change_t& change) {
  std::optional<bool> rewind;
  std::optional<bool> clip;
  for (auto [name, target] : {std::pair{"rewind", &rewind}, std::pair{"clip", &clip}}) {
    if (!body.contains(name)) {
      continue;
    }
    if (!body[name].is_boolean()) {
      bad_request(response, "'rewind' and 'clip' must be booleans");
      return std::nullopt;
    }
    *target = body[name].get<bool>();
  }
  return gs::registry().set_rewind_rights(change.id, rewind, clip);
}

outcome_t dismiss_draw(const change_t& change) {
  if (change.guest) {
    coach::clear_guest_request(change.id, change.guest->player_key);
    gs::registry().deny_point_draw(change.id);
  }
  return true;
}

outcome_t perform(const https_response_t& response, const json& body, const change_t& change) {
  const auto& action = change.action;
  if (action == "allow") {
    return allow(response, body, change);
  }
  if (action == "deny") {
    return deny(change);
  }
  if (action == "kick") {
    return kick(body, change);
  }
  if (action == "set_role") {
    if (!change.role) {
      bad_request(response, "'set_role' requires 'role'");
      return std::nullopt;
    }
    return gs::registry().set_role(change.id, *change.role);
  }
  if (action == "set_permissions") {
    if (!change.has_permissions) {
      bad_request(response, "'set_permissions' requires 'permissions'");
      return std::nullopt;
    }
    return gs::registry().set_permissions(change.id, *change.rights);
  }
  if (action == "set_rewind") {
    return set_rewind(response, body, change);
  }
  if (action == "grant_request") {
    return gs::registry().grant_request(change.id);
  }
  if (action == "deny_request") {
    return gs::registry().deny_request(change.id);
  }
  if (action == "dismiss_draw") {
    return dismiss_draw(change);
  }
  bad_request(response, "Unknown 'action'");
  return std::nullopt;
}

void update_guest(const https_response_t& response, const https_request_t& request,
                  const json& body) {
  change_t change;
  change.id = std::string{live::path_id(request)};
  change.action = body.value("action", std::string{});
  if (body.contains("role")) {
    change.role = gs::role_from_string(body["role"].get<std::string>());
    if (!change.role) {
      bad_request(response, "'role' must be 'watch', 'controller' or 'keyboard_mouse'");
      return;
    }
  }
  // A copy first: the actions below go by its facts even if the guest changes meanwhile.
  change.guest = gs::registry().get(change.id);
  const auto base = change.guest ? change.guest->permissions : gs::permissions_t{};
  if (body.contains("permissions")) {
    const auto start = change.role ? gs::with_input(base, gs::preset(*change.role)) : base;
    change.rights = gs::permissions_from_json(body["permissions"], start);
    if (!change.rights) {
      bad_request(response, "'permissions' must be an object of booleans");
      return;
    }
    change.has_permissions = true;
  } else if (change.role) {
    change.rights = gs::with_input(base, gs::preset(*change.role));
  }

  const auto ok = perform(response, body, change);
  if (!ok) {
    return;
  }
  if (*ok) {
    TF_LOG(info) << "Guest " << change.id << ": " << change.action;
    if ((change.action == "deny" || change.action == "kick") && change.guest) {
      const auto& invite_id = change.guest->invite_id;
      if (require_approval(invite_id)) {
        webrtc_invites::persist();
        TF_LOG(info) << "Invite " << invite_id << " now requires approval";
      }
    }
  }
  json reply = {{"status", *ok}};
  if (const auto after = gs::registry().get(change.id)) {
    reply["guest"] = tallowfen_guest_to_json(*after);
  }
  send_response(response, reply);
}

// --- all guests --------------------------------------------------------------------------

void bulk_guests(const https_response_t& response, const json& body) {
  const auto action = body.value("action", std::string{});
  std::vector<gs::guest_t> affected;
  if (action == "allow_all") {
    affected = gs::registry().allow_all(now());
  } else if (action == "deny_all") {
    affected = gs::registry().remove_all(gs::state_e::pending, gs::end_reason_e::denied);
  } else if (action == "kick_all") {
    affected = gs::registry().remove_all(gs::state_e::admitted, gs::end_reason_e::kicked);
  } else {
    bad_request(response, "'action' must be 'allow_all', 'deny_all' or 'kick_all'");
    return;
  }
  if (action != "allow_all") {
    bool switched = false;
    for (const auto& guest : affected) {
      switched = require_approval(guest.invite_id) || switched;
    }
    if (switched) {
      webrtc_invites::persist();
    }
  }
  if (!affected.empty()) {
    TF_LOG(info) << "Guests: " << action << " (" << affected.size() << ")";
  }
  send_response(response, json{{"status", true}, {"count", affected.size()}});
}

void revoke_device(const https_response_t& response, const json& body) {
  const auto key = body.is_object() ? body.find("device_key") : body.end();
  if (!body.is_object() || key == body.end() || !key->is_string() ||
      key->get<std::string>().empty()) {
    bad_request(response, "'device_key' must be the device's key");
    return;
  }
  const auto device_key = key->get<std::string>();
  std::int64_t ended = 0;
  std::int64_t unpaired = 0;
  for (const auto& guest : gs::registry().list()) {
    if (guest.device_key != device_key) {
      continue;
    }
    ended += gs::registry().remove(guest.id, gs::end_reason_e::kicked) ? 1 : 0;
    if (!guest.player_uuid.empty()) {
      unpaired += nvhttp::unpair_client(guest.player_uuid).first ? 1 : 0;
    }
  }
  TF_LOG(info) << "Guests: device removed from the account; " << ended << " session(s) ended, "
               << unpaired << " Player pairing(s) removed";
  send_response(response, json{{"status", true}, {"ended", ended}, {"unpaired", unpaired}});
}

void unpair_players(const https_response_t& response, const json& body) {
  // A missing or non-text "cloud_id" raises the library's own error.
  const auto cloud_id = body.at("cloud_id").get<std::string>();
  if (cloud_id.empty()) {
    bad_request(response, "'cloud_id' must not be empty");
    return;
  }
  const auto [removed, ended] = nvhttp::unpair_cloud_client(cloud_id);
  send_response(response, json{{"status", removed}, {"ended_sessions", ended}});
}

// The hold of the body, or nothing when it is not an integer that fits 32 bits.
std::optional<std::int32_t> hold_of(const json& value) {
  if (value.is_number_unsigned()) {
    const auto hold = value.get<std::uint64_t>();
    if (hold <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      return static_cast<std::int32_t>(hold);
    }
  } else if (value.is_number_integer()) {
    const auto hold = value.get<std::int64_t>();
    if (hold >= std::numeric_limits<std::int32_t>::min() &&
        hold <= std::numeric_limits<std::int32_t>::max()) {
      return static_cast<std::int32_t>(hold);
    }
  }
  return std::nullopt;
}

void set_host_priority(const https_response_t& response, const json& body) {
  if (!body.is_object()) {
    bad_request(response, "Expected a JSON object");
    return;
  }
  const auto current = input::host_priority_status();
  bool enabled = current.enabled;
  if (body.contains("enabled")) {
    if (!body["enabled"].is_boolean()) {
      bad_request(response, "'enabled' must be a boolean");
      return;
    }
    enabled = body["enabled"].get<bool>();
  }
  const bool hold_given = body.contains("hold_ms");
  std::int32_t hold = current.hold;
  bool extended = true;
  if (hold_given) {
    const auto given = hold_of(body["hold_ms"]);
    if (!given) {
      bad_request(response, hold_range_message);
      return;
    }
    hold = *given;
    extended =
        current.hold > max_hold_ms && current.hold <= max_extended_hold_ms && hold == current.hold;
  }
  if (!input::set_host_priority(enabled, hold, extended)) {
    bad_request(response, hold_range_message);
    return;
  }
  config::persist_config_option("host_priority", enabled ? "enabled" : "disabled");
  // A configured hold above the owner's limit is kept, not written again.
  if (hold_given && !(hold == current.hold && hold > max_hold_ms)) {
    config::persist_config_option("host_priority_hold_ms", std::to_string(hold));
  }
  send_status_response(response, json{{"host_priority", host_priority_to_json()}});
}

} // namespace guest_routes
} // namespace

json tallowfen_guest_to_json(const gs::guest_t& guest) {
  const auto at = guest_routes::now();
  const auto pointer_age = gs::pointer_age_ms(guest, at);
  return {
      {"id", guest.id},
      {"name", guest.name},
      {"role", gs::role_name(guest)},
      {"permissions", gs::permissions_json(gs::effective(guest))},
      {"granted", gs::permissions_json(guest.permissions)},
      {"self_off",
       {{"gamepad", guest.self_off.gamepad}, {"keyboard_mouse", guest.self_off.keyboard_mouse}}},
      {"owner", guest.owner},
      {"device", guest.device_key.empty()
                     ? json(nullptr)
                     : json{{"key", guest.device_key}, {"name", guest.device_name}}},
      {"cloud_id", text_or_null(guest.cloud_id)},
      {"state", gs::to_string(guest.state)},
      {"remote", guest.remote},
      {"since", guest_routes::unix_seconds(guest.since)},
      {"invite_label", guest.invite_label},
      {"transport", guest.transport},
      {"rtt_ms", guest_routes::optional_or_null(guest.rtt_ms)},
      {"invite_id", guest.invite_id},
      {"connection", guest_routes::optional_or_null(guest.connection)},
      {"activity", gs::activity(guest, at)},
      {"pointer_age_ms", guest_routes::optional_or_null(pointer_age)},
      {"bitrate_kbps", guest_routes::optional_or_null(guest.bitrate_kbps)},
      {"stream", gs::stream_json(guest.stream)},
      {"health", gs::health_json(guest.stream)},
      {"request", guest_routes::request_json(guest)},
      {"coach", guest_routes::coach_json(guest)},
      {"rewind", guest_routes::rewind_json(guest)},
      {"intent", guest.watch_only ? "watch" : "join"},
      {"squad", text_or_null(guest.squad)},
      {"squad_with", text_or_null(guest.squad_with)},
      {"squad_role", guest_routes::squad_role(guest)},
  };
}

json host_priority_to_json() {
  const auto status = input::host_priority_status();
  return {{"enabled", status.enabled},
          {"active", status.engaged},
          {"hold_ms", status.hold},
          {"min_hold_ms", guest_routes::min_hold_ms},
          {"max_hold_ms", guest_routes::max_hold_ms}};
}

void getTallowfenGuests(https_response_t response, https_request_t request) {
  handle_route(response, request, {}, [&] {
    json guests = json::array();
    for (const auto& guest : gs::registry().list()) {
      guests.push_back(tallowfen_guest_to_json(guest));
    }
    const auto gate = webrtc_viewer::app_gate();
    send_status_response(
        response,
        json{{"hosting", webrtc_invites::hosting().enabled()},
             {"app_present", app_lease::present()},
             {"instance_id", runtime_instance_id()},
             {"guests", std::move(guests)},
             {"host_priority", host_priority_to_json()},
             {"approved_apps",
              {{"enabled", gate.enabled}, {"open", gate.open}, {"foreground", gate.foreground}}},
             {"now_playing", now_playing::to_json(now_playing::current())}});
  });
}

void updateTallowfenGuest(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "UpdateTallowfenGuest",
                    [&](const json& body) { guest_routes::update_guest(response, request, body); });
  });
}

void bulkTallowfenGuests(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "BulkTallowfenGuests",
                    [&](const json& body) { guest_routes::bulk_guests(response, body); });
  });
}

void revokeTallowfenDevice(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "RevokeTallowfenDevice",
                    [&](const json& body) { guest_routes::revoke_device(response, body); });
  });
}

void unpairTallowfenPlayers(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "UnpairTallowfenPlayers",
                    [&](const json& body) { guest_routes::unpair_players(response, body); });
  });
}

void setTallowfenHostPriority(https_response_t response, https_request_t request) {
  handle_route(response, request, {.json_body = true, .csrf = true}, [&] {
    live::with_body(response, request, "SetTallowfenHostPriority",
                    [&](const json& body) { guest_routes::set_host_priority(response, body); });
  });
}

} // namespace confighttp
