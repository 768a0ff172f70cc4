#pragma once
// The worker's service of one viewer: its media fetches answered with MP4 fragments cut from
// the ring, and its outgoing queue drained through a byte-credit pacer.

#include <span>

#include "rewind_service/rewind_service_state.h"

namespace rewind_track {

inline constexpr double pace_credit_max = 262'144;

// Under the service mutex; now is the steady clock read after the tick's trimming.
void serve_fetches(service_t& s, viewer_state_t& viewer, callbacks_t& callbacks);
void pace_outgoing(service_t& s, viewer_state_t& viewer, steady_time_t now, callbacks_t& callbacks);
// Appends the pieces of a payload to the queue, each in a locked buffer.
bool queue_pieces(viewer_state_t& viewer, const piece_header_t& header,
                  std::span<const std::uint8_t> payload, bool keep_on_live);

} // namespace rewind_track
