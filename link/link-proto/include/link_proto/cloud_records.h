#pragma once
// The small records that several of the cloud's replies and events carry: accounts, devices,
// computers and rooms referred to, and what a recovery of the account reports. Each reads
// with the common rules of cloud_reading.h (object by name or array by position).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace link_proto::cloud {

// Another account wherever the cloud refers to one (friends, invites, computer owners).
struct AccountRef {
  std::string id;
  std::string name;
  static AccountRef read(const nlohmann::json& value, std::string_view path);
  bool operator==(const AccountRef&) const = default;
};

struct DeviceRef {
  std::string public_key;
  std::string name;
  static DeviceRef read(const nlohmann::json& value, std::string_view path);
  bool operator==(const DeviceRef&) const = default;
};

struct ComputerRef {
  std::string id;
  std::string name;
  static ComputerRef read(const nlohmann::json& value, std::string_view path);
  bool operator==(const ComputerRef&) const = default;
};

struct RecentComputer {
  std::string id;
  std::string name;
  std::uint64_t enrolled_at = 0;
  static RecentComputer read(const nlohmann::json& value, std::string_view path);
  bool operator==(const RecentComputer&) const = default;
};

// A browser room.
struct RoomRef {
  std::string id;
  std::string name;
  std::string backend = "browser"; // when absent; a null is unreadable
  static RoomRef read(const nlohmann::json& value, std::string_view path);
  bool operator==(const RoomRef&) const = default;
};

// An invite of mine that a recovery of the account withdrew.
struct CancelledInvite {
  std::string id;
  AccountRef to; // whom it was for
  std::optional<ComputerRef> computer;
  std::optional<RoomRef> room;
  static CancelledInvite read(const nlohmann::json& value, std::string_view path);
  bool operator==(const CancelledInvite&) const = default;
};

// The grants I give a friend, as the cloud writes them: every member may be absent (false, or
// none for the last three, where a null counts as absent too). "point" and "draw" are older
// names, read only to derive the point-and-draw right.
struct FriendPermissionsWire {
  bool gamepad = false;
  bool keyboard = false;
  bool mouse = false;
  bool keyboard_as_controller = false;
  bool skip_approval = false;
  bool watch_without_approval = false;
  bool clip_without_approval = false;
  std::optional<bool> point_draw;
  std::optional<bool> point;
  std::optional<bool> draw;
  static FriendPermissionsWire read(const nlohmann::json& value, std::string_view path);
  bool operator==(const FriendPermissionsWire&) const = default;
};

// A friend as a recovery of the account lists it.
struct RecentFriend {
  std::string id;
  std::string name;
  std::uint64_t since = 0;
  FriendPermissionsWire permissions;
  std::optional<std::uint64_t> permissions_changed_at;
  static RecentFriend read(const nlohmann::json& value, std::string_view path);
  bool operator==(const RecentFriend&) const = default;
};

} // namespace link_proto::cloud
