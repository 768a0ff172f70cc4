#include "link_proto/cloud_records.h"

#include "link_proto/cloud_reading.h"

namespace link_proto::cloud {

AccountRef AccountRef::read(const nlohmann::json& value, std::string_view path)
{
  const record_t r(value, path, {"id", "name"});
  return {r.get<std::string>("id"), r.get<std::string>("name")};
}

DeviceRef DeviceRef::read(const nlohmann::json& value, std::string_view path)
{
  const record_t r(value, path, {"public_key", "name"});
  return {r.get<std::string>("public_key"), r.get<std::string>("name")};
}

ComputerRef ComputerRef::read(const nlohmann::json& value, std::string_view path)
{
  const record_t r(value, path, {"id", "name"});
  return {r.get<std::string>("id"), r.get<std::string>("name")};
}

RecentComputer RecentComputer::read(const nlohmann::json& value, std::string_view path)
{
  const record_t r(value, path, {"id", "name", "enrolled_at"});
  return {r.get<std::string>("id"), r.get<std::string>("name"), r.get<std::uint64_t>("enrolled_at")};
}

RoomRef RoomRef::read(const nlohmann::json& value, std::string_view path)
{
  const record_t r(value, path, {"id", "name", "backend"});
  return {r.get<std::string>("id"), r.get<std::string>("name"), r.get_or<std::string>("backend", "browser")};
}

CancelledInvite CancelledInvite::read(const nlohmann::json& value, std::string_view path)
{
  const record_t r(value, path, {"id", "to", "computer", "room"});
  return {r.get<std::string>("id"), r.get<AccountRef>("to"), r.optional<ComputerRef>("computer"),
          r.optional<RoomRef>("room")};
}

FriendPermissionsWire FriendPermissionsWire::read(const nlohmann::json& value, std::string_view path)
{
  const record_t r(value, path,
                   {"gamepad", "keyboard", "mouse", "keyboard_as_controller", "skip_approval", "watch_without_approval",
                    "clip_without_approval", "point_draw", "point", "draw"});
  FriendPermissionsWire out;
  out.gamepad = r.get_or("gamepad", false);
  out.keyboard = r.get_or("keyboard", false);
  out.mouse = r.get_or("mouse", false);
  out.keyboard_as_controller = r.get_or("keyboard_as_controller", false);
  out.skip_approval = r.get_or("skip_approval", false);
  out.watch_without_approval = r.get_or("watch_without_approval", false);
  out.clip_without_approval = r.get_or("clip_without_approval", false);
  out.point_draw = r.optional<bool>("point_draw");
  out.point = r.optional<bool>("point");
  out.draw = r.optional<bool>("draw");
  return out;
}

RecentFriend RecentFriend::read(const nlohmann::json& value, std::string_view path)
{
  const record_t r(value, path, {"id", "name", "since", "permissions", "permissions_changed_at"});
  return {r.get<std::string>("id"), r.get<std::string>("name"), r.get<std::uint64_t>("since"),
          r.get<FriendPermissionsWire>("permissions"), r.optional<std::uint64_t>("permissions_changed_at")};
}

} // namespace link_proto::cloud
