#pragma once
// The account's display name: a rename when signed in, else this device signs in to its
// account, and a device that belongs to no account creates one under the name. Either way the
// events task is woken.

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace webshell {
class App;
}

namespace commands {

// Null after a rename or a sign-in, {"recovery_codes": [...]} after the account was created,
// or the text to show. Blocks on the cloud's requests.
std::variant<nlohmann::json, std::string> identity_set_name(const webshell::App& app,
                                                            const std::string& name);

} // namespace commands
