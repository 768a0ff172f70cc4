#pragma once
// The owner API proxy: requests under "/_owner/api/" that carry an owner ticket the cloud
// issued for this host go on to the local administration API, and its answer comes back with
// only its content type and "Cache-Control: no-store".

#include <functional>
#include <string>
#include <string_view>

#include "guest/link_status.h"
#include "net/http_server.h"
#include "viewer_server/viewer_owner_upstream.h"

namespace webrtc_viewer {

// What one request is checked and forwarded with.
struct owner_setup_t {
  link_client::status_t link; // a copy taken at the start of the request
  upstream_target_t upstream;
};
using owner_setup_source_t = std::function<owner_setup_t()>;

// The link client's status and the local administration API at 127.0.0.1, net::map_port(1),
// pinned to the host service's certificate.
owner_setup_t engine_owner_setup();

// Whether the text the route captured names a plain path: no ".", ".." or empty segment, and
// no percent-encoded dot or slash (%2e, %2f in either case) that the upstream might read as one.
bool plain_owner_path(std::string_view captured);

// The query string with the values of secret fields replaced by "REDACTED", for the log.
std::string redacted_query(std::string_view query);

// Answers every request itself; the upstream's answer comes through the held response.
void owner_api(const owner_setup_t& setup, http_server::response_ptr response,
               http_server::request_ptr request);

// Adds GET, POST and DELETE of "^/_owner/api/([^?]*)$" to the viewer server.
void register_owner_routes(http_server::server_t& server,
                           owner_setup_source_t setup = engine_owner_setup);

} // namespace webrtc_viewer
