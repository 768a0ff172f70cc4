#pragma once
// A player's "clip" line: the clip it fetched for the clip editor, taken over by the app.

#include "player/run.h"

#include <nlohmann/json_fwd.hpp>

namespace player {

// Checks the line and starts the takeover; returns without waiting for the copy.
void on_clip(const RunContext& context, const nlohmann::json& line);

} // namespace player
