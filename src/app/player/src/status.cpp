#include "player/status.h"

// Placeholder bodies until the card's status handlers land.
namespace player {

void on_connected(const RunContext&, const nlohmann::json&) {}
void on_stats(const RunContext&, const nlohmann::json&) {}
void on_marks(const RunContext&, const nlohmann::json&) {}
void on_inputs(const RunContext&, const nlohmann::json&) {}
void on_input_rights(const RunContext&, const nlohmann::json&) {}
void on_mic(const RunContext&, const nlohmann::json&) {}
void on_prefs(const RunContext&, const nlohmann::json&) {}
void on_quality_error(const RunContext&, const nlohmann::json&) {}

} // namespace player
