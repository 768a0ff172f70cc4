#pragma once
// The hosting switch, the share choice and the sources that may be chosen, and the virtual
// display's state: what the desktop app reads and sets to decide what browser guests see.

#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "localapi/confighttp_routes.h"
#include "viewer/webrtc_viewer_share.h"

namespace confighttp {

void getTallowfenHosting(https_response_t response, https_request_t request);
void setTallowfenHosting(https_response_t response, https_request_t request);
void getTallowfenShare(https_response_t response, https_request_t request);
void setTallowfenShare(https_response_t response, https_request_t request);
void getTallowfenShareSources(https_response_t response, https_request_t request);
void getTallowfenVirtualDisplay(https_response_t response, https_request_t request);

// A share choice read from JSON: null is the default display; else the error text. A "type"
// or "id" that is not a string raises the JSON library's type error.
using share_choice_or_error_t =
    std::variant<std::optional<webrtc_viewer::share_source_t>, std::string>;
share_choice_or_error_t share_source_from_json(const nlohmann::json& value);

// Applies and saves the choice; on a refusal sends 409 (a window share this computer cannot
// do) or 400 and returns false.
bool apply_share_source_or_reply(const https_response_t& response,
                                 const std::optional<webrtc_viewer::share_source_t>& choice);

nlohmann::json tallowfen_hosting_to_json();
nlohmann::json tallowfen_share_to_json();

} // namespace confighttp
