#pragma once
// An upgraded engine connection joined with its stream in both directions.

#include "engine_connection.h"
#include "link_proto/mux.h"

#include <memory>
#include <vector>

namespace link_client::engine {

// Engine to tunnel: `early` first (what came with the answer head), then every read, then
// finish at the engine's end. Tunnel to engine: every chunk written whole, then the engine's
// sending side shut at the stream's end. When one direction ends cleanly the other has
// SPLICE_GRACE on `clock` to do the same; a failure, or the grace running out, resets the
// stream with Cancel. The connection is closed on return.
void splice_upgraded(engine_connection_t& connection, std::vector<std::uint8_t> early,
                     link_proto::mux::stream_sender_t& sender, link_proto::mux::stream_receiver_t& receiver,
                     link_proto::mux::mux_clock_t& clock);

// The two directions on their own; true only for a clean end.
bool pump_into_stream(engine_connection_t& connection, std::vector<std::uint8_t> early,
                      link_proto::mux::stream_sender_t& sender);
bool pump_from_stream(link_proto::mux::stream_receiver_t& receiver, engine_connection_t& connection);

} // namespace link_client::engine
