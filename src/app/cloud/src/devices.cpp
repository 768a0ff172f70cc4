#include "cloud/cloud.h"

#include "reading.h"

#include <nlohmann/json.hpp>

namespace cloud {

std::optional<CloudError> Cloud::devices() {
  const auto snapshot = account_snapshot();
  const auto asking = snapshot.account ? std::optional{snapshot.account->id} : std::nullopt;
  auto reply = send("GET", "/devices", std::nullopt);
  if (auto* error = std::get_if<CloudError>(&reply)) {
    return std::move(*error);
  }
  const auto parsed = reading::parse(std::get<std::string>(reply));
  const auto found = parsed.is_object() ? parsed.find("devices") : parsed.end();
  // Unlike the overview, the cached list takes no reply without one.
  if (found == parsed.end() || !found->is_array()) {
    return offline("the reply to GET /devices has no device list");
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
