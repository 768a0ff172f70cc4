#pragma once
// The new device watching its link request, or giving it up. Both ask the cloud without a
// session: the device has none until a trusted device approves it.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace webshell {
class App;
}

namespace device_link {

// Whether `id` is a link request id: exactly 16 ASCII hexadecimal digits, either case.
bool is_request_id(std::string_view id);

// The request's state, {"state": "waiting" | "approved" | "denied" | "expired" | "cancelled"};
// on "approved" this device signs in first. Or the text to show. Blocks on the cloud.
std::variant<nlohmann::json, std::string> identity_link_wait(const webshell::App& app,
                                                             const std::string& id);

// Withdraws the request: null (also when the cloud no longer has it), or the text to show.
std::variant<nlohmann::json, std::string> identity_link_cancel(const webshell::App& app,
                                                               const std::string& id);

} // namespace device_link
