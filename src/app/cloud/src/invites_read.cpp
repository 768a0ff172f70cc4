#include "cloud/invites.h"

#include "link_proto/cloud_reading.h"

#include <nlohmann/json.hpp>

namespace cloud {
namespace {

using link_proto::cloud::record_t;
using nlohmann::json;

} // namespace

link_proto::read_result_t<std::vector<Invite>> decode_invites(std::string_view json_text) {
  return link_proto::cloud::decode<std::vector<Invite>>(
      json_text, [](const json& reply, std::string_view path) {
        const auto list = reply.is_object() ? reply.find("invites") : reply.end();
        if (list == reply.end()) {
          link_proto::cloud::fail("the reply has no invites", path);
        }
        return link_proto::cloud::read_value<std::vector<Invite>>(
            *list, link_proto::cloud::member_path(path, "invites"));
      });
}

SquadRef SquadRef::read(const json& value, std::string_view path) {
  const record_t record(value, path, {"id", "name"});
  return {record.get<std::string>("id"), record.get<std::string>("name")};
}

RoomGuestRef RoomGuestRef::read(const json& value, std::string_view path) {
  const record_t record(value, path, {"id", "name", "account"});
  return {record.get<std::string>("id"), record.get<std::string>("name"),
          record.optional<AccountRef>("account")};
}

Invite Invite::read(const json& value, std::string_view path) {
  const record_t record(value, path, {"id", "computer", "room", "squad", "from", "expires_at"});
  Invite invite;
  invite.id = record.get<std::string>("id");
  invite.computer = record.optional<ComputerRef>("computer");
  invite.room = record.optional<RoomRef>("room");
  invite.squad = record.optional<SquadRef>("squad");
  invite.from = record.get<AccountRef>("from");
  invite.expires_at = record.get<std::uint64_t>("expires_at");
  return invite;
}

InviteKind Invite::kind() const {
  if (squad) {
    return InviteKind::squad;
  }
  return room ? InviteKind::room : InviteKind::computer;
}

std::string Invite::title() const {
  if (computer) {
    return computer->name;
  }
  if (room) {
    return room->name;
  }
  if (squad) {
    return squad->name;
  }
  return "their computer";
}

std::optional<std::vector<Invite>> read_invites(std::string_view json_text) {
  auto read = decode_invites(json_text);
  return read.ok() ? std::optional{std::move(read.get())} : std::nullopt;
}

} // namespace cloud
