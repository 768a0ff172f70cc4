#include "shell/account_ids.h"

#include "cloud/cloud.h"
#include "core/helpers.h"

namespace shell {

std::optional<std::string> typed_account_id(std::string_view typed) {
  std::string digits;
  for (std::size_t at = 0; at < typed.size();) {
    if (const auto skip = core::white_space_at(typed, at)) {
      at += skip;
      continue;
    }
    const char c = typed[at++];
    if (c == '#') {
      continue;
    }
    if (c < '0' || c > '9' || digits.size() == 6) {
      return std::nullopt;
    }
    digits.push_back(c);
  }
  return digits.size() == 6 ? std::optional{digits} : std::nullopt;
}

std::optional<std::string> require_signed_in(const cloud::Cloud* cloud) {
  if (!cloud) {
    return std::nullopt;
  }
  const auto account = cloud->account_snapshot().account;
  return account ? std::optional{account->id} : std::nullopt;
}

} // namespace shell
