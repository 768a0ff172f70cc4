#pragma once
// The account's friends as GET /friends gives them: each friend with the grants I give them,
// and the friend requests sent to me and by me. Read with the cloud's common rules
// (link_proto/cloud_reading.h): unknown members are skipped, a required member missing, of the
// wrong kind or given twice makes the whole list unreadable.

#include "link_proto/cloud_records.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cloud {

using AccountRef = link_proto::cloud::AccountRef;
using FriendPermissionsWire = link_proto::cloud::FriendPermissionsWire;

// What a friend may do on this account's computers, as the app keeps it.
struct FriendPermissions {
  bool gamepad = false;
  bool keyboard = false;
  bool mouse = false;
  bool keyboard_as_controller = false;
  bool skip_approval = false;
  bool watch_without_approval = false;
  bool clip_without_approval = false;
  bool point_draw = false;
  bool operator==(const FriendPermissions&) const = default;
};

// The kept grants of the cloud's: point_draw is the wire's when given, else true only when
// the older "point" and "draw" are both true.
FriendPermissions permissions_from(const FriendPermissionsWire& wire);
// The eight rights as a JSON object of booleans.
nlohmann::json permissions_json(const FriendPermissions& grants);

struct Friend {
  std::string id; // the friend's Kestrove ID
  std::string name;
  bool online = false;
  std::uint64_t since = 0; // Unix seconds
  FriendPermissionsWire permissions;
  std::optional<std::uint64_t> permissions_changed_at;
  std::optional<std::uint64_t> last_joined_at;
  FriendPermissions grants() const { return permissions_from(permissions); }
  static Friend read(const nlohmann::json& value, std::string_view path);
  bool operator==(const Friend&) const = default;
};

struct IncomingRequest {
  std::string id;
  AccountRef from;
  std::uint64_t created_at = 0;
  static IncomingRequest read(const nlohmann::json& value, std::string_view path);
  bool operator==(const IncomingRequest&) const = default;
};

struct OutgoingRequest {
  std::string id;
  AccountRef to;
  std::uint64_t created_at = 0;
  static OutgoingRequest read(const nlohmann::json& value, std::string_view path);
  bool operator==(const OutgoingRequest&) const = default;
};

// GET /friends.
struct FriendsResponse {
  std::vector<Friend> friends;
  std::vector<IncomingRequest> incoming;
  std::vector<OutgoingRequest> outgoing;
  static FriendsResponse read(const nlohmann::json& value, std::string_view path);
  bool operator==(const FriendsResponse&) const = default;
  // The friend with this id, or nullptr.
  const Friend* find(std::string_view id) const;
};

// The reply's text read as `FriendsResponse`; none when it does not read.
std::optional<FriendsResponse> read_friends(std::string_view json_text);

} // namespace cloud
