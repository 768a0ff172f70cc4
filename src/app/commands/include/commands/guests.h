#pragma once
// The page's guest commands: admit or refuse a waiting guest, answer a control request, set a
// guest's input rights or its pointing and drawing right, refuse a pointing request, and
// remove a guest. Each sends one action for one guest to the engine and answers with the
// guest revision count ("rev"); the three that can give input also answer whom the
// one-controller rule moved to view only ("demoted"). Blocking: run them in tasks.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace webshell {
class App;
}

namespace commands {

// Runs the guest command `name` with its admitted arguments `args`; `args_json` is the page's
// argument text, read once more for rights named twice. The answer, or the error text.
std::variant<nlohmann::json, std::string> guest_command(const webshell::App& app,
                                                        std::string_view name,
                                                        const nlohmann::json& args,
                                                        std::string_view args_json);

// The rights argument of `guest_set_permissions` in `args_json`: the four input booleans,
// each required once (other keys are dropped); else the error text.
std::variant<nlohmann::json, std::string> read_permissions(std::string_view args_json);

} // namespace commands
