// To be built: the guests' native players follow their guests.
#include "viewer/server/viewer_player_sync.h"

namespace webrtc_viewer {

void sync_players(std::chrono::system_clock::time_point, bool) {}

} // namespace webrtc_viewer
