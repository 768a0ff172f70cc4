#pragma once
// The friend request sender: one change to the account's friends, then the friends list read
// again and the shell state pushed, so that the page shows the change.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace webshell {
class App;
}

namespace shell {

// Sends `method` `path` (with `body` when given) through the cloud client's authorised send;
// on success re-reads the friends (their outcome ignored) and pushes the state. None on
// success, else the cloud error's message. Blocks on the cloud: run it as a task.
std::optional<std::string> friend_call(const webshell::App& app, std::string_view method,
                                       std::string_view path,
                                       const std::optional<nlohmann::json>& body);

} // namespace shell
