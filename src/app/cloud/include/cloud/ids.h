#pragma once
// The check of an id that goes into a cloud path: a device key, a session, link request,
// friend, room or guest id. Whatever fails it could add segments or climb out of the path.

#include "cloud/cloud.h"

#include <optional>
#include <string_view>

namespace cloud {

// None when `id` has 1 to 128 bytes, each an ASCII letter or digit, "-", ":" or "_"; else
// "malformed" / "That device or session isn't on your account.".
std::optional<CloudError> check_cloud_id(std::string_view id);

} // namespace cloud
