#pragma once
// What the account commands share: the main-window guard and the cloud client, each as the
// text the page shows when it is missing.

#include "account/devices.h"
#include "cloud/cloud.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace account::detail {

// The cloud client, or the text of a refusal: another window, or no client (offline).
std::variant<std::shared_ptr<cloud::Cloud>, std::string> client_for(const webshell::App& app,
                                                                    std::string_view label);

// Null for a cloud request that succeeded, else the error's message.
Answer null_or_message(const std::variant<std::string, cloud::CloudError>& reply);

} // namespace account::detail
