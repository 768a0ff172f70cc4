#pragma once
// The native players paired for guests: their table, the hooks lent to the host service and
// the stream for them, and how they follow their guests (stream facts, rights, pause, and the
// end of the pairing once the guest is gone).

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "guest/guest_session.h"

namespace webrtc_viewer {

struct player_t {
  std::string uuid;
  std::uint32_t mask = 0;
  bool paused = false;
  // A share-link pairing, for this visit only; false for a cloud pairing.
  bool session = false;
  std::string cert;
};

// Guest id → its player. Lock order: this table's lock before the guest registry's.
struct player_table_t {
  std::mutex mutex;
  std::map<std::string, player_t> players;
};
player_table_t& player_table();

// Takes the share-link entries out of the table and gives their uuids.
std::vector<std::string> take_session_players();

// Whether a guest's paired native player may still stream (the host service's session guard).
bool session_player_alive(std::string_view guest_id, std::string_view uuid);
// A GameStream session's input counts as its guest's activity (the stream's input listener).
void player_input(std::string_view cert, std::uint32_t packet_type);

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
