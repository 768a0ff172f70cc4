#include "shell/state.h"

#include "cloud/cloud.h"
#include "json_member.h"
#include "shell/guests.h"
#include "shell/shell.h"

#include <algorithm>
#include <limits>

namespace shell {

nlohmann::json member(const nlohmann::json& from, const char* key) {
  if (!from.is_object()) {
    return nullptr;
  }
  const auto it = from.find(key);
  return it == from.end() ? nlohmann::json(nullptr) : *it;
}

namespace {

using nlohmann::json;

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

json text_or_empty(const json& value) {
  return value.is_string() ? value : json("");
}

// The request time of a control request id: a signed 64-bit whole number, else 0.
std::int64_t request_time(const json& since) {
  if (since.is_number_integer() && !since.is_number_unsigned()) {
    return since.get<std::int64_t>();
  }
  if (since.is_number_unsigned() &&
      since.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(since.get<std::uint64_t>());
  }
  return 0;
}

json hosting_json(Shell& shell, const StateSources& sources,
                  const std::shared_ptr<const json>& status) {
  const auto link = shell.link_info();
  const auto wait = shell.enroll_wait_until();
  return {
      // What the last poll said holds only while the engine that said it still answers: an
      // engine gone (killed, say) hosts nothing.
      {"enabled", sources.engine_linked && shell.hosting_enabled.load()},
      {"busy", shell.hosting_busy.load()},
      {"computer_name", optional_text(shell.computer_name())},
      {"enroll_wait_until", wait ? json(*wait) : json(nullptr)},
      {"update_required", link.update_required},
      {"streaming", status ? streaming_count(*status) : 0},
      {"now_playing", status ? member(*status, "now_playing") : json(nullptr)},
      {"show_playing", shell.show_playing.load()},
      {"app_present", sources.app_present},
      {"lease", sources.lease},
      {"recording", sources.recording},
  };
}

json prefs_json(const StoredPrefs& prefs, const StateSources& sources) {
  // The player preferences with the file's keys and values.
  const auto& p = prefs.player;
  const auto picture = [](const Picture& q) {
    return json{{"resolution", q.resolution},
                {"rate", q.rate},
                {"goal", q.goal},
                {"bitrate_kbps", q.bitrate_kbps},
                {"codec", q.codec},
                {"colour", q.colour},
                {"hdr", q.hdr}};
  };
  json player = picture(p.default_picture());
  json pictures = json::object();
  for (const auto& [key, value] : p.pictures) {
    pictures[key] = picture(value);
  }
  player.update({{"enabled", p.enabled},
                 {"choice", p.choice},
                 {"fullscreen", p.fullscreen},
                 {"pictures", std::move(pictures)},
                 {"view", p.view},
                 {"stats", p.stats},
                 {"mic", p.mic},
                 {"warp", p.warp}});
  return {
      {"theme", prefs.theme},
      {"sounds", prefs.sounds},
      {"autostart", sources.autostart},
      {"fullscreen_join", prefs.fullscreen_join},
      {"show_playing", prefs.show_playing},
      {"player", std::move(player)},
      {"guest_defaults",
       {{"gamepad", prefs.guest_defaults.gamepad},
        {"keyboard", prefs.guest_defaults.keyboard},
        {"mouse", prefs.guest_defaults.mouse}}},
      {"one_controller", prefs.one_controller},
      {"player_installed", sources.player_installed},
      {"players", sources.players},
      {"player_options", sources.player_options},
      {"indicator", sources.indicator_prefs},
  };
}

json mac_host_json(const StoredPrefs& prefs, const StateSources& sources) {
  const auto flag = [&](const char* key) {
    const json value = member(sources.mac_host, key);
    return value.is_boolean() && value.get<bool>();
  };
  return {
      {"bundled", flag("bundled")},
      {"enabled", prefs.mac_host.enabled},
      {"running", flag("running")},
      {"error", member(sources.mac_host, "error")},
      {"unsupported", member(sources.mac_host, "unsupported")},
  };
}

} // namespace

std::string shown_version(std::string_view version) {
  const auto plus = version.find('+');
  if (plus == std::string_view::npos || plus + 1 == version.size() ||
      version.substr(0, plus).find('-') != std::string_view::npos) {
    return std::string{version};
  }
  const auto build = version.substr(plus + 1);
  if (!std::all_of(build.begin(), build.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::string{version};
  }
  return std::string{version.substr(0, plus)} + "." + std::string{build};
}

std::string web_url(std::string_view base_url) {
  const std::string fallback = std::string{cloud::default_url} + "/app";
  const auto scheme_end = base_url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) {
    return fallback;
  }
  const auto authority_start = scheme_end + 3;
  auto path_start = base_url.find_first_of("/?#", authority_start);
  if (path_start == authority_start) {
    return fallback;
  }
  if (path_start == std::string_view::npos || base_url[path_start] != '/') {
    // No path: the reference resolves against "/".
    return std::string{base_url.substr(0, path_start)} + "/app";
  }
  auto path_end = base_url.find_first_of("?#", path_start);
  const auto path =
      base_url.substr(path_start, path_end == std::string_view::npos ? std::string_view::npos
                                                                     : path_end - path_start);
  return std::string{base_url.substr(0, path_start)} +
         std::string{path.substr(0, path.rfind('/') + 1)} + "app";
}

nlohmann::json engine_json(const nlohmann::json& engine_state, bool linked,
                           const nlohmann::json& platform) {
  json out = engine_state.is_object() ? engine_state : json{{"state", "error"}};
  if (const auto it = out.find("admin_port"); it != out.end()) {
    out["port"] = *it;
    out.erase("admin_port");
  }
  for (const char* key : {"version", "port", "path", "can_grant", "instance_id", "detail"}) {
    if (!out.contains(key)) {
      out[key] = nullptr;
    }
  }
  if (out["can_grant"].is_null()) {
    out["can_grant"] = false;
  }
  out["api_origin"] = linked ? json("tfhost://localhost") : json(nullptr);
  out["platform"] = platform.is_string() ? platform : json(nullptr);
  out["can_start"] = false;
  return out;
}

nlohmann::json notifications_json(Shell& shell, const StateSources& sources,
                                  const nlohmann::json& guests, std::uint64_t now) {
  const auto dismissed = shell.dismissed();
  const auto hidden = [&](const std::string& id) { return dismissed.count(id) != 0; };
  json out = json::array();
  for (const auto& request : sources.friend_requests) {
    const std::string id = "fr-" + text_or_empty(member(request, "id")).get<std::string>();
    if (!hidden(id)) {
      out.push_back({{"kind", "friend_request"},
                     {"id", id},
                     {"request_id", member(request, "id")},
                     {"from", member(request, "from")},
                     {"at", member(request, "since")}});
    }
  }
  for (const auto& invite : sources.invites) {
    const std::string id = "inv-" + text_or_empty(member(invite, "id")).get<std::string>();
    const json expires = member(invite, "expires_at");
    const bool expired = expires.is_number() && expires.get<double>() <= static_cast<double>(now);
    if (!expired && !hidden(id)) {
      json entry = {{"kind", "invite"},
                    {"id", id},
                    {"invite_id", member(invite, "id")},
                    {"from", member(invite, "from")},
                    {"expires_at", expires}};
      for (const char* key : {"computer", "room", "squad"}) {
        const json part = member(invite, key);
        entry[key] = part.is_object()
                         ? json{{"id", member(part, "id")}, {"name", member(part, "name")}}
                         : json(nullptr);
      }
      out.push_back(std::move(entry));
    }
  }
  for (const auto& guest : guests) {
    if (guest["state"] != "pending") {
      continue;
    }
    const json since = guest["since"];
    const bool whole =
        since.is_number_unsigned() || (since.is_number_integer() && since.get<std::int64_t>() >= 0);
    const std::uint64_t base = whole ? since.get<std::uint64_t>() : now;
    out.push_back({{"kind", "connection_request"},
                   {"id", "cr-" + text_or_empty(guest["id"]).get<std::string>()},
                   {"guest_id", guest["id"]},
                   {"name", guest["name"]},
                   {"friend_id", guest["friend_id"]},
                   {"invite_id", guest["invite_id"]},
                   {"intent", guest["intent"]},
                   {"squad_with", guest["squad_with"]},
                   {"expires_at", base + 30}});
  }
  for (const auto& guest : guests) {
    if (guest["state"] != "connected" || !guest["request"].is_object()) {
      continue;
    }
    const json& request = guest["request"];
    const std::string id = "cq-" + text_or_empty(guest["id"]).get<std::string>() + "-" +
                           std::to_string(request_time(request["since"]));
    if (!hidden(id)) {
      out.push_back({{"kind", "control_request"},
                     {"id", id},
                     {"guest_id", guest["id"]},
                     {"name", guest["name"]},
                     {"permissions", request["permissions"]},
                     {"since", request["since"]}});
    }
  }
  for (const auto& toast : shell.live_toasts(now)) {
    out.push_back({{"kind", "info"},
                   {"id", toast.id},
                   {"text", toast.text},
                   {"tone", toast.tone},
                   {"at", toast.at}});
  }
  for (const auto& notice : sources.device_notices) {
    const json device = member(notice, "device");
    const std::string id = "dl-" + text_or_empty(member(device, "key")).get<std::string>();
    if (!hidden(id)) {
      out.push_back({{"kind", "device_linked"},
                     {"id", id},
                     {"device", {{"key", member(device, "key")}, {"name", member(device, "name")}}},
                     {"at", member(notice, "at")}});
    }
  }
  return out;
}

nlohmann::json compose_state(Shell& shell, const StateSources& sources, std::uint64_t now) {
  // The count is read before the list, so it never claims decisions the list does not show.
  const auto rev = shell.engine_status_rev();
  const auto status = shell.engine_status();
  json guests = status ? parse_guests(*status) : json::array();
  const auto prefs = shell.prefs();
  const auto connect = shell.connect_card();
  json state = {
      {"identity", sources.identity},
      {"engine",
       engine_json(sources.engine_state, sources.engine_linked, optional_text(shell.platform()))},
      {"hosting", hosting_json(shell, sources, status)},
      {"computers", sources.computers},
      {"account_devices", sources.account_devices},
      {"guests_rev", rev},
      {"friends", sources.friends},
      {"requests", sources.requests},
      {"connect", connect ? *connect : json(nullptr)},
      {"prefs", prefs_json(prefs, sources)},
      {"mac_host", mac_host_json(prefs, sources)},
      {"indicator", sources.indicator},
  };
  state["notifications"] = notifications_json(shell, sources, guests, now);
  state["guests"] = std::move(guests);
  return state;
}

} // namespace shell
