#pragma once
// The native players paired for guests follow their guests: stream facts, rights, pause, and
// the end of the pairing once the guest is gone.

#include <chrono>
#include <cstdint>

#include "guest/guest_session.h"

namespace webrtc_viewer {

// What a guest's native player may do: its permission bits with the host service and whether
// its app is held. With the app gate closed it keeps only pointing and drawing, and every
// player but the owner's is paused.
struct player_state_t {
  std::uint32_t mask = 0;
  bool paused = false;
};
player_state_t player_state(const guest_session::guest_t& guest, bool gate_open);

// One pass over the player table; hosting: what this supervision cycle read.
void sync_players(std::chrono::system_clock::time_point now, bool hosting);

} // namespace webrtc_viewer
