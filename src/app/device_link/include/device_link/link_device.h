#pragma once
// The new device's half of linking: the account's ID and a link code typed in, and this device
// joins the account at once or waits for a trusted device to approve it.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace webshell {
class App;
}

namespace device_link {

// The six digits of a typed link code without its tabs, line feeds, form feeds, carriage
// returns and spaces; none when anything else is left.
std::optional<std::string> typed_link_code(std::string_view typed);

// Links this device to the typed `account` with `code`; with `replace_account` (the account
// this device is signed in to, as the person confirmed it) it switches accounts. Null when
// linked, {"link_request": {"id", "expires_at", "words"}} when a trusted device must approve,
// or the text to show. Blocks on the cloud.
std::variant<nlohmann::json, std::string>
identity_link_device(const webshell::App& app, std::string_view account, std::string_view code,
                     const std::optional<std::string>& replace_account);

} // namespace device_link
