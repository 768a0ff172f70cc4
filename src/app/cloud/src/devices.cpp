#include "cloud/cloud.h"

#include "link_proto/cloud_reading.h"

#include <nlohmann/json.hpp>

namespace cloud {

std::optional<CloudError> Cloud::devices() {
  const auto snapshot = account_snapshot();
  const auto asking = snapshot.account ? std::optional{snapshot.account->id} : std::nullopt;
  auto reply = send("GET", "/devices", std::nullopt);
  if (auto* error = std::get_if<CloudError>(&reply)) {
    return std::move(*error);
  }
  auto parsed = link_proto::cloud::parse_json(std::get<std::string>(reply));
  if (!parsed.ok()) {
    return offline("GET /devices: " + parsed.error().text);
  }
  const auto& answer = parsed.get();
  const auto found = answer.is_object() ? answer.find("devices") : answer.end();
  // Unlike the overview, the cached list takes no reply without one.
  if (found == answer.end() || !found->is_array()) {
    return offline("GET /devices: the reply has no device list");
  }
  const auto list = found->dump();
  edit_account([&](AccountSnapshot& account) {
    if (asking && account.account && account.account->id == *asking) {
      account.devices_json = list;
    }
  });
  return std::nullopt;
}

} // namespace cloud
