#pragma once
// Who a viewer-server request stands for and whether its network may use the server, the
// header set every answer carries, plain-text answers, and bearer tokens. No state of their
// own: they read the configuration, the sidecar's status, the link server's origin and the
// public funnel address, so any I/O thread may call them at once.

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "net/http_server.h"

namespace webrtc_viewer {

// The address of the client the request stands for, normalised (IPv4-mapped IPv6 becomes
// IPv4); empty when a trusted local proxy forwarded it without naming a valid client.
std::string client_address(const boost::asio::ip::address& peer,
                           const http_server::fields_t& headers);
// For a request: its TCP peer and headers. A peer text that is no address gives empty.
std::string client_address(const http_server::request_t& request);

// Whether the client address of this request depends on the public funnel address, which may
// take a query of the tailnet tool: the server fetches it off the I/O threads first.
bool funnel_decides(const http_server::request_t& request);

// Whether webrtc_allowed admits the address; every refusal is logged.
bool address_allowed(std::string_view address);

// The first check of the guarded handlers. On false it has answered 403 "Forbidden" and the
// caller writes nothing more. It looks at no Origin header, in spite of its name.
bool origin_allowed(const http_server::response_ptr& response,
                    const http_server::request_t& request);

// The headers of every answer; Content-Type only for a non-empty content type.
http_server::fields_t security_headers(std::string_view content_type);

// One whole plain-text answer with the security headers and then the extra ones (beside,
// never in place of, a security header of the same name).
void reply(const http_server::response_ptr& response, unsigned status, std::string body,
           const http_server::fields_t& extra = {});

// The token of a "Bearer" Authorization value (scheme in any letter case), or nothing.
std::optional<std::string> bearer_token(std::string_view value);

} // namespace webrtc_viewer
