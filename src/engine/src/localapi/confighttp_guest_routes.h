#pragma once
// The guest routes: the owner's list of guests, admitting, refusing and ending them, their
// roles and rights, their requests, all guests at once, a cloud account's or a device's
// player pairings, and the host's input priority.

#include <nlohmann/json.hpp>

#include "guest/guest_session.h"
#include "localapi/confighttp_routes.h"

namespace confighttp {

void getTallowfenGuests(https_response_t response, https_request_t request);
void updateTallowfenGuest(https_response_t response, https_request_t request);
void bulkTallowfenGuests(https_response_t response, https_request_t request);
void revokeTallowfenDevice(https_response_t response, https_request_t request);
void unpairTallowfenPlayers(https_response_t response, https_request_t request);
void setTallowfenHostPriority(https_response_t response, https_request_t request);

// One guest as the owner's list shows it.
nlohmann::json tallowfen_guest_to_json(const guest_session::guest_t& guest);
// The host's input priority with the limits the owner may set.
nlohmann::json host_priority_to_json();

} // namespace confighttp
