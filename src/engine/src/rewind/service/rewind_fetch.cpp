// The worker's service of one viewer: fetches answered and the outgoing queue paced.
#include "rewind/service/rewind_fetch.h"

namespace rewind_track {

void serve_fetches(service_t&, viewer_state_t&, callbacks_t&) {}
void pace_outgoing(service_t&, viewer_state_t&, steady_time_t, callbacks_t&) {}
bool queue_pieces(viewer_state_t&, const piece_header_t&, std::span<const std::uint8_t>, bool) {
  return false;
}

} // namespace rewind_track
