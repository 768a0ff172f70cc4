#pragma once
// The one document a guest's page reads about itself and the host.

#include <nlohmann/json.hpp>

#include "guest/guest_session.h"

namespace webrtc_viewer {

nlohmann::json guest_status(const guest_session::guest_t& guest);

} // namespace webrtc_viewer
