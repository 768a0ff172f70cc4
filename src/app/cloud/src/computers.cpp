#include "cloud/cloud.h"
#include "cloud/computers.h"

#include "link_proto/cloud_reading.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace cloud {
namespace {

using nlohmann::json;

// The signed-in account's id, or none.
std::optional<std::string> account_id_of(const AccountSnapshot& snapshot) {
  return snapshot.account ? std::optional{snapshot.account->id} : std::nullopt;
}

} // namespace

std::optional<CloudError> Cloud::computers() {
  const auto asking = account_id_of(account_snapshot());
  auto reply = send("GET", "/computers", std::nullopt);
  if (auto* error = std::get_if<CloudError>(&reply)) {
    return std::move(*error);
  }
  auto read = link_proto::cloud::decode<ComputersResponse>(std::get<std::string>(reply));
  if (!read.ok()) {
    return offline("GET /computers: " + read.error().text);
  }
  // A reply for an account that has since gone is dropped.
  edit_account([&](AccountSnapshot& account) {
    if (asking && account_id_of(account) == asking) {
      account.computers = std::move(read.get());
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
  auto join = link_proto::cloud::decode<JoinResponse>(std::get<std::string>(reply));
  if (!join.ok()) {
    return offline("POST " + std::string{path} + ": " + join.error().text);
  }
  return std::move(join.get());
}

} // namespace cloud
