#pragma once
// The computers of an account as the cloud describes them, and a join to one of them: how to
// reach a host directly (the link protocol's endpoint and WebTransport types), the list of
// the account's own and its friends' computers, and the cloud's answer to a join. Readers
// take the reply's JSON text and give none when any required member is missing, of the wrong
// type or given twice.

#include "link_proto/presence.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cloud {

struct AccountRef {
  std::string id;
  std::string name;
  bool operator==(const AccountRef&) const = default;
};

// How to reach a host without the cloud.
struct DirectInfo {
  std::vector<link_proto::direct_endpoint_t> endpoints;
  std::string server_cert_sha256; // hex, as the cloud sent it
  std::optional<link_proto::web_transport_info_t> webtransport;
  bool operator==(const DirectInfo&) const = default;
};

enum class ComputerAccess { allowed, asks };

struct Computer {
  std::string id;
  std::string name;
  AccountRef owner;
  bool online = false;
  bool hosting = false;
  std::optional<std::string> game;
  std::optional<std::string> game_key;
  bool sharing = false;
  ComputerAccess access = ComputerAccess::asks;
  std::string url;
  std::optional<DirectInfo> direct;
  bool operator==(const Computer&) const = default;
};

// GET /computers.
struct ComputersResponse {
  std::vector<Computer> mine;
  std::vector<Computer> friends;
  bool operator==(const ComputersResponse&) const = default;
};

enum class JoinApproval { required, skip };

// The cloud's answer to a join of a computer or an invite's computer.
struct JoinResponse {
  std::string ticket;
  std::string url;
  JoinApproval approval = JoinApproval::required;
  std::optional<DirectInfo> direct;
  bool operator==(const JoinResponse&) const = default;
};

std::optional<ComputersResponse> read_computers(std::string_view json_text);
std::optional<JoinResponse> read_join(std::string_view json_text);

} // namespace cloud
