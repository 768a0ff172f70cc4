#include "cloud/cloud.h"
#include "cloud/computers.h"

#include "reading.h"

#include <nlohmann/json.hpp>

namespace cloud {
namespace {

using nlohmann::json;
using reading::record_t;

// An optional member without a default: absent or null is none.
const json* present(const record_t& record, const char* name) {
  const auto* value = record.find(name);
  return value == nullptr || value->is_null() ? nullptr : value;
}

std::optional<AccountRef> read_account_ref(const json& value) {
  const record_t record(value, {"id", "name"});
  auto id = reading::text(record, "id");
  auto name = reading::text(record, "name");
  if (!record.ok() || !id || !name) {
    return std::nullopt;
  }
  return AccountRef{std::move(*id), std::move(*name)};
}

std::optional<link_proto::direct_endpoint_t> read_endpoint(const json& value) {
  const record_t record(value, {"kind", "address", "https_port", "http_port"});
  const auto kind = reading::text(record, "kind");
  const auto* https = record.find("https_port");
  const auto* http = record.find("http_port");
  if (!record.ok() || !kind || https == nullptr || http == nullptr) {
    return std::nullopt;
  }
  link_proto::direct_endpoint_t endpoint;
  if (*kind == "lan") {
    endpoint.kind = link_proto::endpoint_kind_e::lan;
  } else if (*kind == "tailscale") {
    endpoint.kind = link_proto::endpoint_kind_e::tailscale;
  } else if (*kind == "public") {
    endpoint.kind = link_proto::endpoint_kind_e::public_;
  } else {
    return std::nullopt;
  }
  // The link protocol lets an endpoint leave its address out (the empty text).
  if (const auto* address = record.find("address")) {
    if (!address->is_string()) {
      return std::nullopt;
    }
    endpoint.address = address->get<std::string>();
  }
  const auto https_port = reading::unsigned_int(*https, 65535);
  const auto http_port = reading::unsigned_int(*http, 65535);
  if (!https_port || !http_port) {
    return std::nullopt;
  }
  endpoint.https_port = static_cast<std::uint16_t>(*https_port);
  endpoint.http_port = static_cast<std::uint16_t>(*http_port);
  return endpoint;
}

std::optional<DirectInfo> read_direct(const json& value) {
  const record_t record(value, {"endpoints", "server_cert_sha256", "webtransport"});
  const auto* endpoints = record.find("endpoints");
  auto cert = reading::text(record, "server_cert_sha256");
  if (!record.ok() || endpoints == nullptr || !endpoints->is_array() || !cert) {
    return std::nullopt;
  }
  DirectInfo direct;
  for (const auto& item : *endpoints) {
    auto endpoint = read_endpoint(item);
    if (!endpoint) {
      return std::nullopt;
    }
    direct.endpoints.push_back(std::move(*endpoint));
  }
  direct.server_cert_sha256 = std::move(*cert);
  if (const auto* webtransport = present(record, "webtransport")) {
    // The link protocol's own reader: its shape is the engine's offer, passed on by the cloud.
    auto read = link_proto::read_web_transport_info(webtransport->dump());
    if (!read.ok()) {
      return std::nullopt;
    }
    direct.webtransport = std::move(read.get());
  }
  return direct;
}

// An optional direct description: none when absent or null, an error when unreadable.
bool read_optional_direct(const record_t& record, std::optional<DirectInfo>& out) {
  const auto* value = present(record, "direct");
  if (value == nullptr) {
    return true;
  }
  out = read_direct(*value);
  return out.has_value();
}

bool read_optional_text(const record_t& record, const char* name, std::optional<std::string>& out) {
  const auto* value = present(record, name);
  if (value == nullptr) {
    return true;
  }
  if (!value->is_string()) {
    return false;
  }
  out = value->get<std::string>();
  return true;
}

std::optional<Computer> read_computer(const json& value) {
  const record_t record(value, {"id", "name", "owner", "online", "hosting", "game", "game_key",
                                "sharing", "access", "url", "direct"});
  auto id = reading::text(record, "id");
  auto name = reading::text(record, "name");
  const auto* owner_value = record.find("owner");
  auto owner = owner_value ? read_account_ref(*owner_value) : std::nullopt;
  const auto online = reading::boolean(record, "online");
  const auto hosting = reading::boolean(record, "hosting");
  auto url = reading::text(record, "url");
  if (!record.ok() || !id || !name || !owner || !online || !hosting || !url) {
    return std::nullopt;
  }
  Computer computer;
  computer.id = std::move(*id);
  computer.name = std::move(*name);
  computer.owner = std::move(*owner);
  computer.online = *online;
  computer.hosting = *hosting;
  computer.url = std::move(*url);
  if (!read_optional_text(record, "game", computer.game) ||
      !read_optional_text(record, "game_key", computer.game_key) ||
      !read_optional_direct(record, computer.direct)) {
    return std::nullopt;
  }
  // A member with a default has its type whenever it is there, null included.
  if (const auto* sharing = record.find("sharing")) {
    if (!sharing->is_boolean()) {
      return std::nullopt;
    }
    computer.sharing = sharing->get<bool>();
  }
  if (const auto* access = record.find("access")) {
    if (*access == "allowed") {
      computer.access = ComputerAccess::allowed;
    } else if (*access != "asks") {
      return std::nullopt;
    }
  }
  return computer;
}

std::optional<std::vector<Computer>> read_computer_list(const json* list) {
  if (list == nullptr || !list->is_array()) {
    return std::nullopt;
  }
  std::vector<Computer> out;
  for (const auto& item : *list) {
    auto computer = read_computer(item);
    if (!computer) {
      return std::nullopt;
    }
    out.push_back(std::move(*computer));
  }
  return out;
}

// The signed-in account's id, or none.
std::optional<std::string> account_id_of(const AccountSnapshot& snapshot) {
  return snapshot.account ? std::optional{snapshot.account->id} : std::nullopt;
}

} // namespace

std::optional<ComputersResponse> read_computers(std::string_view json_text) {
  const auto reply = reading::parse(json_text);
  const record_t record(reply, {"mine", "friends"});
  if (!record.ok()) {
    return std::nullopt;
  }
  auto mine = read_computer_list(record.find("mine"));
  auto friends = read_computer_list(record.find("friends"));
  if (!mine || !friends) {
    return std::nullopt;
  }
  return ComputersResponse{std::move(*mine), std::move(*friends)};
}

std::optional<JoinResponse> read_join(std::string_view json_text) {
  const auto reply = reading::parse(json_text);
  const record_t record(reply, {"ticket", "url", "approval", "direct"});
  auto ticket = reading::text(record, "ticket");
  auto url = reading::text(record, "url");
  const auto approval = reading::text(record, "approval");
  if (!record.ok() || !ticket || !url || !approval) {
    return std::nullopt;
  }
  JoinResponse join;
  join.ticket = std::move(*ticket);
  join.url = std::move(*url);
  if (*approval == "skip") {
    join.approval = JoinApproval::skip;
  } else if (*approval != "required") {
    return std::nullopt;
  }
  if (!read_optional_direct(record, join.direct)) {
    return std::nullopt;
  }
  return join;
}

std::optional<CloudError> Cloud::computers() {
  const auto asking = account_id_of(account_snapshot());
  auto reply = send("GET", "/computers", std::nullopt);
  if (auto* error = std::get_if<CloudError>(&reply)) {
    return std::move(*error);
  }
  auto read = read_computers(std::get<std::string>(reply));
  if (!read) {
    return offline("the reply to GET /computers could not be read");
  }
  // A reply for an account that has since gone is dropped.
  edit_account([&](AccountSnapshot& account) {
    if (asking && account_id_of(account) == asking) {
      account.computers = std::move(*read);
    }
  });
  return std::nullopt;
}

std::variant<JoinResponse, CloudError>
Cloud::join_computer(std::string_view path, const std::optional<std::string>& client_cert_sha256) {
  json body = json::object();
  if (client_cert_sha256) {
    body["client_cert_sha256"] = *client_cert_sha256;
  }
  auto reply = send("POST", path, body.dump());
  if (auto* error = std::get_if<CloudError>(&reply)) {
    return std::move(*error);
  }
  auto join = read_join(std::get<std::string>(reply));
  if (!join) {
    return offline("the reply to POST " + std::string{path} + " could not be read");
  }
  return std::move(*join);
}

} // namespace cloud
