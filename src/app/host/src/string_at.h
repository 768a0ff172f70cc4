#pragma once
// How the host's guest list and shell hooks read a text member of the engine's answers.

#include <nlohmann/json.hpp>

#include <string>

namespace host {

// The member's string, or none.
const std::string* string_at(const nlohmann::json& object, const char* key);

} // namespace host
