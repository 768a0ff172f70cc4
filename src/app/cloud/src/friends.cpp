#include "cloud/cloud.h"
#include "cloud/friends.h"

#include "link_proto/cloud_reading.h"

#include <utility>

namespace cloud {

std::optional<CloudError> Cloud::friends() {
  const auto asking = signed_in_account();
  auto reply = send("GET", "/friends", std::nullopt);
  if (auto* error = std::get_if<CloudError>(&reply)) {
    return std::move(*error);
  }
  auto read = link_proto::cloud::decode<FriendsResponse>(std::get<std::string>(reply));
  if (!read.ok()) {
    return offline("GET /friends: " + read.error().text);
  }
  // A list for an account that has since gone is not this account's.
  edit_account([&](AccountSnapshot& account) {
    const auto now = account.account ? std::optional{account.account->id} : std::nullopt;
    if (now == asking) {
      account.friends = std::move(read.get());
    }
  });
  return std::nullopt;
}

} // namespace cloud
