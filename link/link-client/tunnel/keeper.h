#pragma once
// The tunnel keeper of `run`: connects, tells the engine each change in an event line, runs
// the multiplexer and the presence forwarder while the tunnel is up, and retries with back-off
// until the server refuses this computer for good.

#include <functional>
#include <memory>
#include <stop_token>

#include "link_proto/auth.h"
#include "link_proto/exit_status.h"
#include "link_proto/mux.h"
#include "tunnel/presence_cell.h"
#include "tunnel/status_event.h"
#include "tunnel/tunnel_log.h"
#include "tunnel/tunnel_url.h"
#include "tunnel/websocket.h"

namespace link_client::tunnel {

// Starts the forwarding of one guest stream to the engine and returns; called on the
// keeper's thread, once per stream the link server opens.
using stream_handler_fn = std::function<void(link_proto::mux::incoming_stream_t)>;
// Where the events go: write_event on standard output in the program.
using event_sink_fn = std::function<void(const link_status_event_t&)>;

struct keeper_options_t {
  // The attempts' time limits and the retry delays.
  std::shared_ptr<tunnel_clock_t> clock = link_proto::mux::steady_mux_clock();
  // The live tunnel's keepalive and idle limit.
  std::shared_ptr<tunnel_clock_t> mux_clock = link_proto::mux::steady_mux_clock();
  event_sink_fn events = [](const link_status_event_t& event) { write_event(event); };
  log_fn_t log;
  // Ends the keeper at its next wait (the program never asks: it ends with the process).
  std::stop_token stop;
};

// The link client's exit status: `refused` after a final refusal, `ok` when stopped.
// Everything else stays inside.
int keep_tunnel(const tunnel_url_t& url, const link_proto::auth::host_key_t& key,
                std::shared_ptr<const presence_cell_t> presence, const stream_handler_fn& forward,
                const keeper_options_t& options = {});

} // namespace link_client::tunnel
