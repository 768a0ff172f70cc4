#pragma once
// The host's personal invite link: read it (made on first use) and rotate it (a new token,
// which cuts off everybody who used the old one). A link is only offered when the guest
// access policy allows an address for it.

#include <optional>
#include <string>
#include <string_view>

#include "guest/invite_store.h"
#include "localapi/confighttp_routes.h"

namespace confighttp {

void getTallowfenInviteLink(https_response_t response, https_request_t request);
void rotateTallowfenInviteLink(https_response_t response, https_request_t request);

// The link that carries the token, or nothing when no address may be offered.
std::optional<std::string> guest_invite_url(const https_request_t& request,
                                            std::string_view token);
// The link without its token (every link ends in its token); when there is none, the 409
// no-address reply has been sent.
std::optional<std::string> checked_guest_invite_prefix(const https_response_t& response,
                                                       const https_request_t& request);
// 200 with the link and the invite.
void send_invite_link(const https_response_t& response, std::string_view prefix,
                      const webrtc_invites::created_invite_t& invite);

} // namespace confighttp
