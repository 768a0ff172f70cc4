#pragma once
// How the status handlers read a member of a player's line.

#include <nlohmann/json.hpp>

#include <string_view>

namespace player {

// The member `key` of `object`, or null when `object` isn't an object or lacks it.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key);

} // namespace player
