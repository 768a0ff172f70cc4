#pragma once
// This computer's personal share link, asked of the engine and put on the clipboard.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace webshell {
class App;
}

namespace commands {

inline constexpr const char* share_paused_text = "Paused: this app isn't linked to the engine";

// {"link": <the link>} once it is on the clipboard; else the text. Nothing is shared while
// this app does not hold the engine's lease.
std::variant<nlohmann::json, std::string> share_copy_link(const webshell::App& app,
                                                          std::string_view label);

} // namespace commands
