#include "shell/guests.h"

#include "host/rights.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace shell {
namespace {

using nlohmann::json;

const json null_value = nullptr;

// The member unchanged, null when absent (or when `from` is not an object).
const json& member_view(const json& from, const char* key) {
  if (!from.is_object()) {
    return null_value;
  }
  const auto it = from.find(key);
  return it == from.end() ? null_value : *it;
}

json member_if(const json& from, const char* key, bool (json::*is)() const noexcept) {
  const json& value = member_view(from, key);
  return (value.*is)() ? value : null_value;
}

bool is_true(const json& from, const char* key) {
  const json& value = member_view(from, key);
  return value.is_boolean() && value.get<bool>();
}

json name_of(const json& guest) {
  const json& name = member_view(guest, "name");
  if (name.is_string()) {
    const auto& text = name.get_ref<const std::string&>();
    const bool blank = std::all_of(text.begin(), text.end(), [](unsigned char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
    if (!blank) {
      return name;
    }
  }
  return "Guest";
}

json connection_of(const json& guest) {
  const json& connection = member_view(guest, "connection");
  if (connection.is_string()) {
    return connection;
  }
  if (connection.is_object()) {
    if (connection.contains("kind")) {
      return connection["kind"];
    }
    return member_view(connection, "type");
  }
  return nullptr;
}

json coach_of(const json& guest) {
  const json& permissions = member_view(guest, "permissions");
  if (!permissions.is_object() ||
      (!permissions.contains("point_draw") && !permissions.contains("point"))) {
    return nullptr;
  }
  const json& point_draw = member_view(permissions, "point_draw");
  const json& coach = member_view(guest, "coach");
  const json& colour = member_view(coach, "colour");
  const bool whole = colour.is_number_unsigned() ||
                     (colour.is_number_integer() && colour.get<std::int64_t>() >= 0);
  return {
      {"point_draw", point_draw.is_boolean()
                         ? point_draw.get<bool>()
                         : is_true(permissions, "point") && is_true(permissions, "draw")},
      {"sees", is_true(coach, "sees")},
      {"asks_draw", is_true(coach, "asks_draw")},
      {"colour", whole ? colour : json(nullptr)},
  };
}

json stream_of(const json& guest) {
  const json& stream = member_view(guest, "stream");
  if (!stream.is_object()) {
    return nullptr;
  }
  json out = json::object();
  for (const char* key :
       {"width", "height", "fps", "codec", "tier", "bitrate_kbps", "goal", "target", "limit"}) {
    out[key] = member_view(stream, key);
  }
  out["shared"] = is_true(stream, "shared");
  return out;
}

json health_of(const json& guest) {
  const json& health = member_view(guest, "health");
  if (!health.is_object()) {
    return nullptr;
  }
  json out = json::object();
  for (const char* key : {"loss_pct", "dropped_fps", "encode_ms", "sent_kbps"}) {
    out[key] = member_if(health, key, &json::is_number);
  }
  return out;
}

json request_of(const json& guest) {
  const json& request = member_view(guest, "request");
  if (!request.is_object()) {
    return nullptr;
  }
  return {{"permissions", host::parse_rights(request)}, {"since", member_view(request, "since")}};
}

} // namespace

std::optional<nlohmann::json> parse_guest(const nlohmann::json& guest) {
  const json& state = member_view(guest, "state");
  if (!state.is_string() || (state != "admitted" && state != "pending")) {
    return std::nullopt;
  }
  const json& owner = member_view(guest, "owner");
  const json& activity = member_view(guest, "activity");
  const json& invite = member_view(guest, "invite_id");
  return json{
      {"id", member_view(guest, "id")},
      {"name", name_of(guest)},
      {"friend_id", member_view(guest, "cloud_id")},
      {"owner", owner.is_boolean() && owner.get<bool>()},
      {"device", member_if(guest, "device", &json::is_object)},
      {"self_off", member_if(guest, "self_off", &json::is_object)},
      {"intent", member_view(guest, "intent")},
      {"squad", member_view(guest, "squad")},
      {"squad_with", member_view(guest, "squad_with")},
      {"squad_role", member_view(guest, "squad_role")},
      {"state", state == "admitted" ? "connected" : "pending"},
      {"permissions", host::parse_rights(guest)},
      {"coach", coach_of(guest)},
      {"activity", activity.is_string() ? activity : json("idle")},
      {"rewind", member_view(guest, "rewind")},
      {"rtt_ms", member_view(guest, "rtt_ms")},
      {"connection", connection_of(guest)},
      {"since", member_view(guest, "since")},
      {"stream", stream_of(guest)},
      {"health", health_of(guest)},
      {"invite_id", invite.is_string() && !invite.get_ref<const std::string&>().empty()
                        ? invite
                        : json(nullptr)},
      {"request", request_of(guest)},
  };
}

nlohmann::json parse_guests(const nlohmann::json& engine_status) {
  json entries = json::array();
  const json& guests = member_view(engine_status, "guests");
  if (!guests.is_array()) {
    return entries;
  }
  for (const auto& guest : guests) {
    if (auto entry = parse_guest(guest)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

std::uint64_t streaming_count(const nlohmann::json& engine_status) {
  const json& guests = member_view(engine_status, "guests");
  if (!guests.is_array()) {
    return 0;
  }
  return static_cast<std::uint64_t>(std::count_if(guests.begin(), guests.end(), [](const json& g) {
    const json& transport = member_view(g, "transport");
    return member_view(g, "state") == "admitted" && transport.is_string() && transport != "pending";
  }));
}

} // namespace shell
