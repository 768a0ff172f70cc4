#pragma once
// How the shell's state and guest views read the JSON records they are built from.

#include <nlohmann/json.hpp>

namespace shell {

// The member `key` of `from`, copied; null when absent or when `from` is not an object.
nlohmann::json member(const nlohmann::json& from, const char* key);

} // namespace shell
