#pragma once
// The computers of an account as the cloud describes them, and a join to one of them: how to
// reach a host directly (the link protocol's endpoint and WebTransport types), the list of
// the account's own and its friends' computers, and the cloud's answer to a join. Read with
// the cloud's common rules (link_proto/cloud_reading.h): a required member missing, of the
// wrong kind or given twice, or a text outside an enumeration makes the whole reply
// unreadable (none).

#include "link_proto/cloud_records.h"
#include "link_proto/presence.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cloud {

using AccountRef = link_proto::cloud::AccountRef;

// How to reach a host without the cloud.
struct DirectInfo {
  std::vector<link_proto::direct_endpoint_t> endpoints;
  std::string server_cert_sha256; // hex, as the cloud sent it
  std::optional<link_proto::web_transport_info_t> webtransport;
  static DirectInfo read(const nlohmann::json& value, std::string_view path);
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
  static Computer read(const nlohmann::json& value, std::string_view path);
  bool operator==(const Computer&) const = default;
};

// GET /computers.
struct ComputersResponse {
  std::vector<Computer> mine;
  std::vector<Computer> friends;
  static ComputersResponse read(const nlohmann::json& value, std::string_view path);
  bool operator==(const ComputersResponse&) const = default;
};

enum class JoinApproval { required, skip };

// The cloud's answer to a join of a computer or an invite's computer.
struct JoinResponse {
  std::string ticket;
  std::string url;
  JoinApproval approval = JoinApproval::required;
  std::optional<DirectInfo> direct;
  static JoinResponse read(const nlohmann::json& value, std::string_view path);
  bool operator==(const JoinResponse&) const = default;
};

std::optional<ComputersResponse> read_computers(std::string_view json_text);
std::optional<JoinResponse> read_join(std::string_view json_text);

} // namespace cloud
