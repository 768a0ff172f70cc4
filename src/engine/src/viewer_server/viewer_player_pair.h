#pragma once
// Pairing a guest's native player with the host service, so that it connects without a PIN;
// the players paired that way go into the player table (viewer_player_sync.h).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/http_server.h"

namespace webrtc_viewer {

struct pair_reply_t {
  unsigned status = 200;
  std::string message; // the text body when body is null
  nlohmann::json body; // null for a text reply
  bool challenge = false;
};

pair_reply_t pair_player(std::string_view token, const nlohmann::json& body,
                         const std::string& client_address);

void post_guest_player_pair(http_server::response_ptr response, http_server::request_ptr request);

} // namespace webrtc_viewer
