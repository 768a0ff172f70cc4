#include "cloud/ids.h"

#include <algorithm>

namespace cloud {

std::optional<CloudError> check_cloud_id(std::string_view id) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '-' || c == ':' || c == '_';
  };
  if (!id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), allowed)) {
    return std::nullopt;
  }
  return CloudError{"malformed", "That device or session isn't on your account.", "null"};
}

} // namespace cloud
