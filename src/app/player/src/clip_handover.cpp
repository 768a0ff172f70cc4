#include "player/clip_handover.h"

// Placeholder body until the clip takeover lands.
namespace player {

void on_clip(const RunContext&, const nlohmann::json&) {}

} // namespace player
