#pragma once
// The browser invite routes of the local API: list the live invites with what is needed to
// offer a new one, create an invite and hand out its link once, revoke one, and change an
// invite's rights or approval rule. Links are view only: input rights are given per guest
// once admitted, never through a link.

#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "guest/guest_permissions.h"
#include "guest/invite_store.h"
#include "localapi/confighttp_routes.h"

namespace confighttp {

void getWebrtcInvites(https_response_t response, https_request_t request);
void createWebrtcInvite(https_response_t response, https_request_t request);
void deleteWebrtcInvite(https_response_t response, https_request_t request);
void updateWebrtcInvite(https_response_t response, https_request_t request);

// The eleven keys the desktop app reads of one invite; times in whole seconds.
nlohmann::json webrtc_invite_to_json(const webrtc_invites::invite_info_t& invite);

// "role", then "permissions", read over base; a value that is not an object gives base.
// An unknown role or a permissions member that is not an object of booleans gives the error
// text; a role that is not a text raises the library's type error.
std::variant<guest_session::permissions_t, std::string>
invite_permissions_from_json(const nlohmann::json& body, const guest_session::permissions_t& base);

// Rights holding any input right get the 409 "links_view_only" reply; true when it was sent.
bool refuse_input_link(const https_response_t& response,
                       const guest_session::permissions_t& rights);

// The host's address that the request came in on, when others could reach it; else the
// host's first LAN endpoint; else "".
std::string guest_local_address(const https_request_t& request);

} // namespace confighttp
