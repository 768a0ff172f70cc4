#pragma once
// The page's save of a clip a player handed over: the page's cut written into the clips
// folder under a safe name that replaces no file.

#include "webshell/app.h"

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

namespace commands {

// {"file", "name"} of the written file, or the text to show.
std::variant<nlohmann::json, std::string> player_clip_save(const webshell::App& app,
                                                           const webshell::Invoke& invoke);

} // namespace commands
