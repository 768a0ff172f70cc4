#include "cloud/events.h"

#include "link_proto/cloud_reading.h"

#include <nlohmann/json.hpp>
#include <utf8/utf8.h>

#include <array>
#include <cstddef>

namespace cloud {
namespace {

using link_proto::cloud::fail;
using link_proto::cloud::read_value;
using link_proto::cloud::record_t;
using nlohmann::json;

constexpr std::array<std::string_view, 19> tags{
    "hello",           "friend_request", "friends_changed",   "computers_changed",
    "invite",          "connection_request", "rooms_changed", "room_request",
    "squad_changed",   "squad_focus",    "clip_changed",      "clip_request",
    "devices_changed", "device_linked",  "device_link_request", "device_link_request_ended",
    "owner_connected", "signed_out",     "pong"};
static_assert(tags.size() == std::variant_size_v<Event>);

constexpr std::array<std::string_view, 2> intents{"join", "watch"};
constexpr std::array<std::string_view, 5> reasons{"revoked", "expired", "device_removed",
                                                  "recovered", "account_deleted"};
constexpr std::array<std::string_view, 5> link_states{"waiting", "approved", "denied", "expired",
                                                      "cancelled"};
constexpr std::array<std::string_view, 2> approvals{"required", "skip"};

// Readers of the records only events carry, in the shape the common rules want.
Account read_account_value(const json& value, std::string_view path) {
  const record_t record(value, path, {"id", "name", "created_at"});
  return Account{AccountRef{record.get<std::string>("id"), record.get<std::string>("name")},
                 record.get<std::uint64_t>("created_at")};
}
event::NamedDevice read_named_device(const json& value, std::string_view path) {
  const record_t record(value, path, {"key", "name"});
  return {record.get<std::string>("key"), record.get<std::string>("name")};
}
event::WaitingDevice read_waiting_device(const json& value, std::string_view path) {
  const record_t record(value, path, {"name", "kind", "platform", "browser"});
  return {record.get<std::string>("name"), record.get<std::string>("kind"),
          record.optional<std::string>("platform"), record.optional<std::string>("browser")};
}
event::ConnectIntent read_intent(const json& value, std::string_view path) {
  return static_cast<event::ConnectIntent>(link_proto::cloud::read_one_of(value, path, intents));
}
event::SignOutReason read_reason(const json& value, std::string_view path) {
  return static_cast<event::SignOutReason>(link_proto::cloud::read_one_of(value, path, reasons));
}

// A required member read with `read`.
template <typename Read> auto required(const record_t& r, std::string_view name, Read read) {
  return read(r.at(name), r.path(name));
}
// An optional member read with `read`: absent or null give none.
template <typename Read>
auto optional(const record_t& r, std::string_view name, Read read)
    -> std::optional<decltype(read(r.at(name), r.path(name)))> {
  const json* value = r.find(name);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  return read(*value, r.path(name));
}

// The members of one variant, by the names the cloud gives them; the tag is one of them.
template <std::size_t index> Event read_variant(const json& value);

template <> Event read_variant<0>(const json& value) {
  const record_t r(value, "", {"type", "account"});
  return event::Hello{required(r, "account", read_account_value)};
}
template <> Event read_variant<1>(const json& value) {
  const record_t r(value, "", {"type", "request"});
  return event::FriendRequest{r.get<IncomingRequest>("request")};
}
template <> Event read_variant<2>(const json&) { return event::FriendsChanged{}; }
template <> Event read_variant<3>(const json&) { return event::ComputersChanged{}; }
template <> Event read_variant<4>(const json& value) {
  const record_t r(value, "", {"type", "invite"});
  return event::Invite{r.get<cloud::Invite>("invite")};
}
template <> Event read_variant<5>(const json& value) {
  const record_t r(value, "", {"type", "computer", "from", "approval", "at", "intent", "squad", "squad_with"});
  event::ConnectionRequest e;
  e.computer = r.get<ComputerRef>("computer");
  e.from = r.get<AccountRef>("from");
  e.approval = static_cast<JoinApproval>(r.one_of("approval", approvals));
  e.at = r.get<std::uint64_t>("at");
  e.intent = optional(r, "intent", read_intent);
  e.squad = r.optional<SquadRef>("squad");
  e.squad_with = r.optional<AccountRef>("squad_with");
  return e;
}
template <> Event read_variant<6>(const json&) { return event::RoomsChanged{}; }
template <> Event read_variant<7>(const json& value) {
  const record_t r(value, "", {"type", "room", "guest", "at"});
  return event::RoomRequest{r.get<RoomRef>("room"), r.get<RoomGuestRef>("guest"),
                            r.get<std::uint64_t>("at")};
}
template <> Event read_variant<8>(const json& value) {
  const record_t r(value, "", {"type", "id"});
  return event::SquadChanged{r.get<std::string>("id")};
}
template <> Event read_variant<9>(const json& value) {
  const record_t r(value, "", {"type", "id", "account", "focus"});
  return event::SquadFocus{r.get<std::string>("id"), r.get<std::string>("account"),
                           r.optional<std::string>("focus")};
}
template <> Event read_variant<10>(const json& value) {
  const record_t r(value, "", {"type", "id"});
  return event::ClipChanged{r.get<std::string>("id")};
}
template <> Event read_variant<11>(const json& value) {
  const record_t r(value, "", {"type", "id", "part", "computer", "from", "at"});
  event::ClipRequest e;
  e.id = r.get<std::string>("id");
  e.part = static_cast<std::uint8_t>(
      link_proto::cloud::read_unsigned(r.at("part"), r.path("part"), UINT8_MAX));
  e.computer = r.get<ComputerRef>("computer");
  e.from = r.get<AccountRef>("from");
  e.at = r.get<std::uint64_t>("at");
  return e;
}
template <> Event read_variant<12>(const json&) { return event::DevicesChanged{}; }
template <> Event read_variant<13>(const json& value) {
  const record_t r(value, "", {"type", "device", "at", "confirmed_by", "control_after"});
  return event::DeviceLinked{r.get<DeviceRef>("device"), r.get<std::uint64_t>("at"),
                             optional(r, "confirmed_by", read_named_device),
                             r.optional<std::uint64_t>("control_after")};
}
template <> Event read_variant<14>(const json& value) {
  const record_t r(value, "", {"type", "id", "device", "at", "expires_at"});
  return event::DeviceLinkRequest{r.get<std::string>("id"), required(r, "device", read_waiting_device),
                                  r.get<std::uint64_t>("at"), r.get<std::uint64_t>("expires_at")};
}
template <> Event read_variant<15>(const json& value) {
  const record_t r(value, "", {"type", "id", "state"});
  return event::DeviceLinkRequestEnded{r.get<std::string>("id"),
                                       static_cast<event::LinkState>(r.one_of("state", link_states))};
}
template <> Event read_variant<16>(const json& value) {
  const record_t r(value, "", {"type", "computer", "device", "at", "intent"});
  return event::OwnerConnected{r.get<ComputerRef>("computer"), required(r, "device", read_named_device),
                               r.get<std::uint64_t>("at"), optional(r, "intent", read_intent)};
}
template <> Event read_variant<17>(const json& value) {
  const record_t r(value, "", {"type", "reason"});
  return event::SignedOut{optional(r, "reason", read_reason)};
}
template <> Event read_variant<18>(const json&) { return event::Pong{}; }

template <std::size_t... index>
Event read_tagged(std::size_t tag, const json& value, std::index_sequence<index...>) {
  using reader_t = Event (*)(const json&);
  static constexpr reader_t readers[] = {&read_variant<index>...};
  return readers[tag](value);
}

Event read_event_value(const json& value, std::string_view path) {
  // An event is an object, never a list of members by position.
  if (!value.is_object()) {
    link_proto::cloud::wrong_kind(value, "an event object", path);
  }
  const auto tag = value.find("type");
  if (tag == value.end()) {
    fail("missing field `type`", path);
  }
  const std::size_t index =
      link_proto::cloud::read_one_of(*tag, link_proto::cloud::member_path(path, "type"), tags);
  return read_tagged(index, value, std::make_index_sequence<tags.size()>{});
}

// Unicode's White_Space characters, as a name made only of them counts as blank.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

// Whether the text holds a character other than white space; the text came out of the JSON
// parser, so it is UTF-8.
bool has_visible(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto c = utf8::decode(text.substr(at));
    if (!is_white_space(c.code_point)) {
      return true;
    }
    at += c.length;
  }
  return false;
}

} // namespace

std::string_view event::reason_text(SignOutReason reason) {
  return reasons[static_cast<std::size_t>(reason)];
}

std::string_view event_tag(const Event& event) { return tags[event.index()]; }

std::optional<Event> read_event(std::string_view text) {
  auto read = link_proto::cloud::decode<Event>(text, &read_event_value);
  return read.ok() ? std::optional{std::move(read.get())} : std::nullopt;
}

EventFrame decode_event_frame(std::string_view text) {
  if (auto event = read_event(text)) {
    if (std::holds_alternative<event::DevicesChanged>(*event)) {
      return frame::DevicesChanged{};
    }
    if (auto* linked = std::get_if<event::DeviceLinked>(&*event)) {
      auto& device = linked->device;
      return frame::DeviceLinked{std::move(device.public_key),
                                 has_visible(device.name) ? std::move(device.name) : "Device",
                                 linked->at};
    }
    if (auto* out = std::get_if<event::SignedOut>(&*event)) {
      return frame::SignedOut{out->reason ? std::optional<std::string>{event::reason_text(*out->reason)}
                                          : std::nullopt};
    }
    return frame::Any{std::move(*event)};
  }
  // A sign-out still ends the session when its reason is one this app does not know yet.
  const auto value = json::parse(text, nullptr, false);
  if (value.is_object()) {
    const auto tag = value.find("type");
    if (tag != value.end() && tag->is_string() && tag->get_ref<const std::string&>() == "signed_out") {
      const auto reason = value.find("reason");
      return frame::SignedOut{reason != value.end() && reason->is_string()
                                  ? std::optional{reason->get<std::string>()}
                                  : std::nullopt};
    }
  }
  return frame::Unknown{};
}

std::string event_json(const event::SquadChanged& event) {
  return json{{"id", event.id}, {"type", "squad_changed"}}.dump();
}

std::string event_json(const event::SquadFocus& event) {
  // nlohmann's objects keep their members sorted by name.
  return json{{"account", event.account},
              {"focus", event.focus ? json(*event.focus) : json(nullptr)},
              {"id", event.id},
              {"type", "squad_focus"}}
      .dump();
}

} // namespace cloud
