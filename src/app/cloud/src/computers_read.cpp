#include "cloud/computers.h"

#include "link_proto/cloud_reading.h"

#include <nlohmann/json.hpp>

#include <array>

namespace cloud {
namespace {

using link_proto::cloud::record_t;
using nlohmann::json;

constexpr std::array<std::string_view, 3> endpoint_kinds{"lan", "tailscale", "public"};
constexpr std::array<std::string_view, 2> access_words{"allowed", "asks"};
constexpr std::array<std::string_view, 2> approval_words{"required", "skip"};

link_proto::direct_endpoint_t read_endpoint(const json& value, std::string_view path) {
  const record_t record(value, path, {"kind", "address", "https_port", "http_port"});
  link_proto::direct_endpoint_t endpoint;
  endpoint.kind = static_cast<link_proto::endpoint_kind_e>(record.one_of("kind", endpoint_kinds));
  // The link protocol lets an endpoint leave its address out: the empty text.
  endpoint.address = record.get_or<std::string>("address", "");
  endpoint.https_port = record.get<std::uint16_t>("https_port");
  endpoint.http_port = record.get<std::uint16_t>("http_port");
  return endpoint;
}

link_proto::web_transport_info_t read_web_transport(const json& value, std::string_view path) {
  // The engine's own offer as the cloud passes it on: the link protocol's reader decides.
  auto read = link_proto::read_web_transport_info(value.dump());
  if (!read.ok()) {
    link_proto::cloud::fail(read.error().text, path);
  }
  return std::move(read.get());
}

} // namespace

DirectInfo DirectInfo::read(const json& value, std::string_view path) {
  const record_t record(value, path, {"endpoints", "server_cert_sha256", "webtransport"});
  DirectInfo direct;
  const auto& endpoints = record.at("endpoints");
  if (!endpoints.is_array()) {
    link_proto::cloud::wrong_kind(endpoints, "an array", record.path("endpoints"));
  }
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    direct.endpoints.push_back(
        read_endpoint(endpoints[i], link_proto::cloud::element_path(record.path("endpoints"), i)));
  }
  direct.server_cert_sha256 = record.get<std::string>("server_cert_sha256");
  if (const auto* offer = record.find("webtransport"); offer && !offer->is_null()) {
    direct.webtransport = read_web_transport(*offer, record.path("webtransport"));
  }
  return direct;
}

Computer Computer::read(const json& value, std::string_view path) {
  const record_t record(value, path,
                        {"id", "name", "owner", "online", "hosting", "game", "game_key", "sharing",
                         "access", "url", "direct"});
  Computer computer;
  computer.id = record.get<std::string>("id");
  computer.name = record.get<std::string>("name");
  computer.owner = record.get<AccountRef>("owner");
  computer.online = record.get<bool>("online");
  computer.hosting = record.get<bool>("hosting");
  computer.game = record.optional<std::string>("game");
  computer.game_key = record.optional<std::string>("game_key");
  // A member with a default has its kind whenever it is there, null included.
  computer.sharing = record.get_or<bool>("sharing", false);
  if (record.find("access") != nullptr) {
    computer.access = record.one_of("access", access_words) == 0 ? ComputerAccess::allowed
                                                                 : ComputerAccess::asks;
  }
  computer.url = record.get<std::string>("url");
  computer.direct = record.optional<DirectInfo>("direct");
  return computer;
}

ComputersResponse ComputersResponse::read(const json& value, std::string_view path) {
  const record_t record(value, path, {"mine", "friends"});
  return {record.get<std::vector<Computer>>("mine"), record.get<std::vector<Computer>>("friends")};
}

JoinResponse JoinResponse::read(const json& value, std::string_view path) {
  const record_t record(value, path, {"ticket", "url", "approval", "direct"});
  JoinResponse join;
  join.ticket = record.get<std::string>("ticket");
  join.url = record.get<std::string>("url");
  join.approval = record.one_of("approval", approval_words) == 0 ? JoinApproval::required
                                                                 : JoinApproval::skip;
  join.direct = record.optional<DirectInfo>("direct");
  return join;
}

std::optional<ComputersResponse> read_computers(std::string_view json_text) {
  auto read = link_proto::cloud::decode<ComputersResponse>(json_text);
  return read.ok() ? std::optional{std::move(read.get())} : std::nullopt;
}

std::optional<JoinResponse> read_join(std::string_view json_text) {
  auto read = link_proto::cloud::decode<JoinResponse>(json_text);
  return read.ok() ? std::optional{std::move(read.get())} : std::nullopt;
}

} // namespace cloud
