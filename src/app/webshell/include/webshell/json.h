#pragma once
// Small JSON reads and writes for the shell and the app's core, kept in one source file so
// the JSON library is compiled once.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webshell::json {

// The string member `name` of a JSON object; none when the text is no object or the member
// is missing or not a string.
std::optional<std::string> string_member(std::string_view object_json, std::string_view name);
// The items of a JSON array of strings; none for anything else.
std::optional<std::vector<std::string>> string_array(std::string_view array_json);
// The first item of a JSON array, as text when it is a string, else as JSON; none for an
// empty array or anything else.
std::optional<std::string> first_item(std::string_view array_json);
// A JSON array of strings.
std::string array_of(const std::vector<std::string>& items);
// A JSON string literal.
std::string quote(std::string_view text);

} // namespace webshell::json
