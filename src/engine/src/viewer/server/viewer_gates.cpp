// To be built: app and rewind gates, player hooks, rewind and coach identities.
#include "viewer/server/viewer_gates.h"

#include "stream/rtsp.h"
#include "viewer/server/viewer_encode_registry.h"
#include "viewer/server/viewer_player_pair.h"

namespace webrtc_viewer {

std::string app_gate_program() { return {}; }
void update_app_gate() {}
void update_rewind_gate() {}
// A player paired for a guest streams while that guest is admitted and its entry in the player
// table is still that player.
bool session_player_alive(std::string_view guest_id, std::string_view uuid) {
  const std::string id{guest_id};
  {
    auto& table = player_table();
    std::lock_guard lg{table.mutex};
    const auto found = table.players.find(id);
    if (uuid.empty() || found == table.players.end() || found->second.uuid != uuid) {
      return false;
    }
  }
  const auto guest = guest_session::registry().get(id);
  return guest && guest->state == guest_session::state_e::admitted;
}
void player_input(std::string_view, std::uint32_t) {}
rewind_track::viewer_info_t rewind_info(const viewer_t& viewer) {
  rewind_track::viewer_info_t info;
  info.id = viewer.id;
  return info;
}
coach::identity_t coach_identity(const viewer_t&, const guest_session::guest_t&) { return {}; }
std::size_t encodes_in_use() {
  auto& registry = encode_registry();
  std::lock_guard lg{registry.mutex};
  const auto sessions = rtsp_stream::session_count();
  return registry.encodes.size() + static_cast<std::size_t>(sessions > 0 ? sessions : 0);
}

} // namespace webrtc_viewer
