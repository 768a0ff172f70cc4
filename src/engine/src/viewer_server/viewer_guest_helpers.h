#pragma once
// What the guest routes and their neighbours share: reading a JSON request body, writing a
// JSON reply, and checking a cloud guest ticket against this host.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "guest/cloud_ticket.h"
#include "guest/guest_session.h"
#include "net/http_server.h"

namespace webrtc_viewer {

// The request's body as a JSON object. Otherwise it has replied (415 for another content
// type, 413 above limit bytes, 400 for anything but an object) and gives nothing.
std::optional<nlohmann::json> json_body(const http_server::response_ptr& response,
                                        const http_server::request_t& request, std::size_t limit);

// Compact, UTF-8 unescaped, members in lexicographic order, with the security headers.
void reply_json(const http_server::response_ptr& response, unsigned status,
                const nlohmann::json& document);

// The ticket verified against the cloud key and host id the link client last reported, or the
// verifier's reason.
cloud_ticket::result_t<cloud_ticket::ticket_t> check_ticket(std::string_view token);

// What a guest keeps of its ticket.
guest_session::ticket_binding_t ticket_binding(const cloud_ticket::ticket_t& ticket);

// The host name guests are shown.
std::string host_name();
// The most guests the host takes at once.
inline constexpr std::size_t host_guest_limit = 32;
// Why a guest cannot come in while hosting is off.
std::string not_hosting_text();

} // namespace webrtc_viewer
