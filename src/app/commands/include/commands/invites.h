#pragma once
// Invites and joining by ID: inviting friends to a computer, accepting an invite the cloud
// delivered (a squad, a browser room or a computer), and connecting to a friend's hosting
// computer from a typed Kestrove ID.

#include "cloud/cloud.h"

#include <optional>
#include <string>
#include <vector>

namespace webshell {
class App;
}

namespace commands {

// Each is a page command's body: none on success (the page gets null), else the text to show.
// They block on the cloud's requests.
std::optional<std::string> invite_send(const webshell::App& app, const std::string& computer_id,
                                       const std::vector<std::string>& friend_ids);
std::optional<std::string> invite_join(const webshell::App& app, const std::string& invite_id);
std::optional<std::string> join_id(const webshell::App& app, const std::string& id);

} // namespace commands
