#include "cloud/friends.h"

#include "link_proto/cloud_reading.h"

#include <nlohmann/json.hpp>

namespace cloud {
namespace {

using link_proto::cloud::record_t;
using nlohmann::json;

} // namespace

FriendPermissions permissions_from(const FriendPermissionsWire& wire) {
  // The older grants had pointing and drawing apart; only both together make the one right.
  const bool point_draw =
      wire.point_draw.value_or(wire.point.value_or(false) && wire.draw.value_or(false));
  return {wire.gamepad,       wire.keyboard,
          wire.mouse,         wire.keyboard_as_controller,
          wire.skip_approval, wire.watch_without_approval,
          wire.clip_without_approval, point_draw};
}

json permissions_json(const FriendPermissions& grants) {
  return {{"gamepad", grants.gamepad},
          {"keyboard", grants.keyboard},
          {"mouse", grants.mouse},
          {"keyboard_as_controller", grants.keyboard_as_controller},
          {"skip_approval", grants.skip_approval},
          {"watch_without_approval", grants.watch_without_approval},
          {"clip_without_approval", grants.clip_without_approval},
          {"point_draw", grants.point_draw}};
}

Friend Friend::read(const json& value, std::string_view path) {
  const record_t record(value, path,
                        {"id", "name", "online", "since", "permissions", "permissions_changed_at",
                         "last_joined_at"});
  Friend person;
  person.id = record.get<std::string>("id");
  person.name = record.get<std::string>("name");
  person.online = record.get<bool>("online");
  person.since = record.get<std::uint64_t>("since");
  person.permissions = record.get<FriendPermissionsWire>("permissions");
  person.permissions_changed_at = record.optional<std::uint64_t>("permissions_changed_at");
  person.last_joined_at = record.optional<std::uint64_t>("last_joined_at");
  return person;
}

IncomingRequest IncomingRequest::read(const json& value, std::string_view path) {
  const record_t record(value, path, {"id", "from", "created_at"});
  return {record.get<std::string>("id"), record.get<AccountRef>("from"),
          record.get<std::uint64_t>("created_at")};
}

OutgoingRequest OutgoingRequest::read(const json& value, std::string_view path) {
  const record_t record(value, path, {"id", "to", "created_at"});
  return {record.get<std::string>("id"), record.get<AccountRef>("to"),
          record.get<std::uint64_t>("created_at")};
}

FriendsResponse FriendsResponse::read(const json& value, std::string_view path) {
  const record_t record(value, path, {"friends", "incoming", "outgoing"});
  return {record.get<std::vector<Friend>>("friends"),
          record.get<std::vector<IncomingRequest>>("incoming"),
          record.get<std::vector<OutgoingRequest>>("outgoing")};
}

const Friend* FriendsResponse::find(std::string_view id) const {
  for (const auto& person : friends) {
    if (person.id == id) {
      return &person;
    }
  }
  return nullptr;
}

std::optional<FriendsResponse> read_friends(std::string_view json_text) {
  auto read = link_proto::cloud::decode<FriendsResponse>(json_text);
  return read.ok() ? std::optional{std::move(read.get())} : std::nullopt;
}

} // namespace cloud
