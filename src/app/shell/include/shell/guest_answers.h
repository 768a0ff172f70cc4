#pragma once
// The host's decisions about one guest, shared by the page's guest commands and the answers
// from notifications: the id as the engine's guest route takes it, the rights a waiting guest
// gets on acceptance, the counted send and the revision count in the answer. The answers
// themselves are the Shell's (`answer_guest`, `answer_control`, `take_control`).

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace webshell {
class App;
}

namespace shell {

class Shell;

// `id` with ASCII letters in lower case: the engine's guest route takes no other, and the
// cached guest list holds the engine's own spelling.
std::string guest_route_id(std::string id);

// A waiting guest's rights on acceptance: a friend's (an entry with a non-null "friend_id")
// its "permissions" as they stand, null when missing; anyone else view only.
nlohmann::json accept_rights(const nlohmann::json& entry);

// Sends one action for the guest through the host's link to the engine and counts the
// request in `guests_rev` once it was made, whatever the outcome: empty on success, else the
// error text.
std::string send_guest_action(const webshell::App& app, Shell& shell, const std::string& guest_id,
                              const nlohmann::json& body);

// Adds "rev", the current guest revision count, to `answer`.
void add_guests_rev(const Shell& shell, nlohmann::json& answer);

} // namespace shell
