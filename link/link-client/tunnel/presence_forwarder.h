#pragma once
// The presence forwarder of one live tunnel: the engine's latest presence message goes to the
// link server as a Meta frame when the tunnel comes up and again at every change.

#include <stop_token>

#include "link_proto/mux.h"
#include "tunnel/presence_cell.h"

namespace link_client::tunnel {

// Runs until `stop`, the tunnel's frame queue closes, the cell's writer is gone, or a
// message is too large for a Meta frame; each of these ends it silently.
void forward_presence(const presence_cell_t& cell, link_proto::mux::mux_t& mux,
                      std::stop_token stop);

} // namespace link_client::tunnel
