#include "cloud/cloud.h"
#include "cloud/invites.h"

#include <utility>

namespace cloud {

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
