#pragma once
// The open invites sent to me and the places they point to: one of a friend's computers, a
// browser room or a squad. Read with the cloud's common rules (link_proto/cloud_reading.h).

#include "link_proto/cloud_records.h"
#include "link_proto/messages.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cloud {

using AccountRef = link_proto::cloud::AccountRef;
using ComputerRef = link_proto::cloud::ComputerRef;
using RoomRef = link_proto::cloud::RoomRef;

struct SquadRef {
  std::string id;
  std::string name;
  static SquadRef read(const nlohmann::json& value, std::string_view path);
  bool operator==(const SquadRef&) const = default;
};

// A guest who asks to enter one of my browser rooms.
struct RoomGuestRef {
  std::string id;
  std::string name;
  std::optional<AccountRef> account;
  static RoomGuestRef read(const nlohmann::json& value, std::string_view path);
  bool operator==(const RoomGuestRef&) const = default;
};

enum class InviteKind { computer, room, squad };

// An open invite sent to me.
struct Invite {
  std::string id;
  std::optional<ComputerRef> computer;
  std::optional<RoomRef> room;
  std::optional<SquadRef> squad;
  AccountRef from;
  std::uint64_t expires_at = 0; // Unix seconds

  // A squad when it names one, else a room when it names one, else a computer.
  InviteKind kind() const;
  // The computer's name, else the room's, else the squad's, else "their computer".
  std::string title() const;
  static Invite read(const nlohmann::json& value, std::string_view path);
  bool operator==(const Invite&) const = default;
};

// The "invites" array of a GET /invites reply; none when the reply has none or any element
// does not read.
std::optional<std::vector<Invite>> read_invites(std::string_view json_text);
// The same list, or why it does not read.
link_proto::read_result_t<std::vector<Invite>> decode_invites(std::string_view json_text);

} // namespace cloud
