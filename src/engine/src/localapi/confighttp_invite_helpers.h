#pragma once
// What the invite routes and the personal link routes share: an invite's JSON as the desktop
// app reads it, and the host's local address that a link on this network points at.

#include <string>

#include <nlohmann/json.hpp>

#include "guest/invite_store.h"
#include "localapi/confighttp_routes.h"

namespace confighttp {

// The eleven keys of an invite; times in whole seconds since the Unix epoch.
nlohmann::json webrtc_invite_to_json(const webrtc_invites::invite_info_t& invite);

// The address the request arrived on when it is a usable one, else the host's first LAN
// endpoint; empty when there is neither.
std::string guest_local_address(const https_request_t& request);

} // namespace confighttp
