#pragma once
// GET /ws: the handshake of the WebSocket fallback for browsers without WebRTC and of the
// WebTransport sidecar's back-connection (one per WebTransport viewer). Refusals before the
// handshake are plain HTTP answers; once the request is known to be a WebSocket upgrade they
// are the 101 answer followed by one close frame of 4000 plus the HTTP status, which is all a
// browser's WebSocket lets the page see. What follows the handshake is the session's
// (viewer_ws_session.h).

#include <memory>
#include <string>
#include <string_view>

#include "net/http_server.h"

namespace webrtc_viewer {

// The viewer server's upgrade hook; runs on the connection's I/O strand. Every answer takes
// the connection over; a peer whose address cannot be read is left in place, so the server
// drops it unanswered.
void upgrade_ws(std::unique_ptr<http_server::upgraded_t>& stream,
                const http_server::request_ptr& request);

// A plain-text HTTP error answer, then the connection is shut down whatever the write did.
void refuse_upgrade(std::unique_ptr<http_server::upgraded_t> stream, int status,
                    std::string_view text);

// The 101 answer, then one close frame with code 4000 + status and the reason (cut to what a
// close frame can carry), then the connection is shut down whatever the write did.
void refuse_ws(std::unique_ptr<http_server::upgraded_t> stream, std::string accept_reply,
               int status, std::string_view reason);

// The 101 answer for this Sec-WebSocket-Key; it always names the viewer's subprotocol.
std::string ws_accept_reply(std::string_view key);

} // namespace webrtc_viewer
