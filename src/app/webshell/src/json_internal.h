#pragma once
// The shell's own JSON reads (json.cpp).

#include "webshell/app.h"

#include <optional>
#include <string>
#include <vector>

namespace webshell::detail {

// One call of the invoke bridge: {"call": "<JSON of the call>", "href": "<page>"}; false
// when it is not one.
bool read_call(const std::string& message_json, Invoke& call, std::string& href);
// The "deep-link" plugin settings' desktop schemes; none (and `error`) when malformed.
std::optional<std::vector<std::string>> desktop_schemes(const std::string& settings_json,
                                                        std::string& error);

} // namespace webshell::detail
