#pragma once
// The guest JSON routes: join, the invite a link offers, a guest's keymap, status, leaving,
// role and pointing requests, and its own input switches.

#include "net/http_server.h"

namespace webrtc_viewer {

void post_guest_join(http_server::response_ptr response, http_server::request_ptr request);
void get_guest_invite(http_server::response_ptr response, http_server::request_ptr request);
void get_guest_keymap(http_server::response_ptr response, http_server::request_ptr request);
void get_guest(http_server::response_ptr response, http_server::request_ptr request);
void delete_guest(http_server::response_ptr response, http_server::request_ptr request);
void post_guest_request(http_server::response_ptr response, http_server::request_ptr request);
void post_guest_inputs(http_server::response_ptr response, http_server::request_ptr request);

// Adds the routes above and POST /guest/player-pair to the viewer server.
void register_guest_routes(http_server::server_t& server);

} // namespace webrtc_viewer
