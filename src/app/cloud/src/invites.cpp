#include "cloud/cloud.h"
#include "cloud/invites.h"

#include "link_proto/cloud_reading.h"

#include <nlohmann/json.hpp>

namespace cloud {
namespace {

using link_proto::cloud::record_t;
using nlohmann::json;

// The reply's "invites" read as a list of invites, or why it does not read.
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

} // namespace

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

std::optional<CloudError> Cloud::invites() {
  const auto asking = signed_in_account();
  auto reply = send("GET", "/invites", std::nullopt);
  if (auto* error = std::get_if<CloudError>(&reply)) {
    return std::move(*error);
  }
  auto read = decode_invites(std::get<std::string>(reply));
  if (!read.ok()) {
    return offline("GET /invites: " + read.error().text);
  }
  // A list for an account that has since gone is not this account's.
  edit_account([&](AccountSnapshot& account) {
    const auto now = account.account ? std::optional{account.account->id} : std::nullopt;
    if (now == asking) {
      account.invites = std::move(read.get());
    }
  });
  return std::nullopt;
}

} // namespace cloud
