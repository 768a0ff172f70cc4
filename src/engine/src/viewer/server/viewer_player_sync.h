#pragma once
// The native players paired for guests follow their guests: stream facts, rights, pause, and
// the end of the pairing once the guest is gone.

#include <chrono>

namespace webrtc_viewer {

// One pass over the player table; hosting: what this supervision cycle read.
void sync_players(std::chrono::system_clock::time_point now, bool hosting);

} // namespace webrtc_viewer
