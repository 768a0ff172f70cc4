#pragma once
// WHEP signalling: a browser POSTs its SDP offer to /whep with its invite token and gets the
// whole answer and the session's resource; DELETE of that resource ends the session.

#include <optional>
#include <string_view>

#include "net/http_server.h"

namespace webrtc_viewer {

// Checks the request on the I/O thread, then admits and negotiates on a signalling worker
// (ICE gathering may take 1.5 s) and answers through the held reply.
void post_whep(http_server::response_ptr response, http_server::request_ptr request);
// Marks the session to end in the supervision loop's next pass: 200, or 404 for an unknown id.
void delete_whep(http_server::response_ptr response, http_server::request_ptr request);

// POST "^/whep$" and DELETE "^/whep/([0-9a-f]{32})$".
void register_whep_routes(http_server::server_t& server);

// Waits for the offers being admitted or negotiated; the server takes no new ones by then.
void drain_whep_workers();

// Whether a Content-Type names an SDP body: its part before the first ";", white space around
// it removed, is "application/sdp" in any letter case.
bool is_sdp_content_type(std::optional<std::string_view> value);

} // namespace webrtc_viewer
