#pragma once
// The status lines of a running player that change the session's connection card, its
// toasts and its pending quality change. Each handler gets the parsed line; none fails.

#include "player/run.h"

#include <nlohmann/json_fwd.hpp>

namespace player {

void on_connected(const RunContext& context, const nlohmann::json& line);
void on_stats(const RunContext& context, const nlohmann::json& line);
void on_marks(const RunContext& context, const nlohmann::json& line);
void on_inputs(const RunContext& context, const nlohmann::json& line);
void on_input_rights(const RunContext& context, const nlohmann::json& line);
void on_mic(const RunContext& context, const nlohmann::json& line);
void on_prefs(const RunContext& context, const nlohmann::json& line);
void on_quality_error(const RunContext& context, const nlohmann::json& line);

} // namespace player
