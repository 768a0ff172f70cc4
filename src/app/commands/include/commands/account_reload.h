#pragma once
// The account's computers and devices read again from the cloud, then shown.

#include <optional>
#include <string>
#include <string_view>

namespace webshell {
class App;
}

namespace commands {

// GET /computers, then (only when that succeeded) GET /devices, each stored in the account
// snapshot, then the state pushed. None, or the refusal or the cloud error's message.
std::optional<std::string> computers_reload(const webshell::App& app, std::string_view label);

} // namespace commands
