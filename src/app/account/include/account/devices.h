#pragma once
// The account's devices and sessions as the page's account settings manage them: the list,
// a new name, a device removed (with a step-up proof) and one session ended. Each takes the
// calling window's label and answers JSON or the text the page shows.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace webshell {
class App;
}

namespace account {

using Answer = std::variant<nlohmann::json, std::string>;

// {"devices": [...]} from GET /devices, in the shell's device records.
Answer devices_list(const webshell::App& app, std::string_view label);
// PATCH /devices/<key> with the cleaned name; null.
Answer device_rename(const webshell::App& app, std::string_view label, std::string_view key,
                     std::string_view name);
// DELETE /devices/<key> with a proof for "remove-device"; then every cached device with that
// key is dropped. Null.
Answer device_revoke(const webshell::App& app, std::string_view label, std::string_view key);
// DELETE /sessions/<id>; null.
Answer session_revoke(const webshell::App& app, std::string_view label, std::string_view id);

} // namespace account
