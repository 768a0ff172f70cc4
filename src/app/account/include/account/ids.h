#pragma once
// The check of an identifier that the page hands in for the cloud: a device key, a session id
// or a link request id.

#include "cloud/cloud.h"

#include <optional>
#include <string_view>

namespace account {

// None when `id` has 1 to 128 bytes, each an ASCII letter or digit, "-", ":" or "_"; else the
// "malformed" error, before anything is sent.
std::optional<cloud::CloudError> check_cloud_id(std::string_view id);

} // namespace account
