#pragma once
// The one-controller rule's shared pieces: whether rights give input, the view-only rights,
// who else still has input, and the bulk acceptance plan that lets only one guest in with
// input.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace shell {

// True when `rights` is an object with a JSON true under one of the four input keys.
bool any_input_right(const nlohmann::json& rights);
// The four input keys, each false.
nlohmann::json view_only_permissions();
// A guest as the answer lists a move: "id", "name" and "permissions" as they were.
nlohmann::json demoted_entry(const nlohmann::json& guest);
// Every connected guest with input other than the one with `kept_id`, in list order.
nlohmann::json others_with_input(const nlohmann::json& guests, const std::string& kept_id);

// The ids of waiting guests with the rights each is to get. `waiting` is ordered oldest
// first; `accept_rights` gives a guest's own rights on acceptance; `someone_has_input` is set
// beforehand when a connected guest has input and is kept up to date.
std::vector<std::pair<std::string, nlohmann::json>>
guest_ids(const nlohmann::json& waiting, bool rule_on, bool& someone_has_input,
          const std::function<nlohmann::json(const nlohmann::json&)>& accept_rights);

} // namespace shell
