#pragma once
// The browser viewer server: its own HTTPS port, the route table and the server's lifetime.

#include <cstdint>

#include "net/webrtc_transport_ice.h"

namespace http_server {
class server_t;
}

namespace webrtc_viewer {

// Runs the server on the calling thread until the process-wide "shutdown" event, then stops
// what it started; returns at once when the TLS files cannot be loaded.
void start();

// The viewer port: webrtc_port when it is at least 1, else the base port plus 2.
std::uint16_t port();

// The ICE servers built at start-up, for the offers' negotiation.
webrtc_transport::ice_config_t ice_config();

// The seven default handlers (guard, then 404) and PATCH on a WHEP resource (405); the page
// (viewer_pages.h), WHEP (viewer_whep.h) and guest (viewer_guest_routes.h) modules add their
// own rows. The patterns
// never overlap, so the order of registration does not change which handler a request reaches.
void register_default_routes(http_server::server_t& server);

} // namespace webrtc_viewer
