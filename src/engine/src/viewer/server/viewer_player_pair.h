#pragma once
// Pairing a guest's native player with the host service, so that it connects without a PIN,
// and the table of the players paired that way.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http_server.h"

namespace webrtc_viewer {

struct player_t {
  std::string uuid;
  std::uint32_t mask = 0;
  bool paused = false;
  // A share-link pairing, for this visit only; false for a cloud pairing.
  bool session = false;
  std::string cert;
};

// Guest id → its player. Lock order: this table's lock before the guest registry's.
struct player_table_t {
  std::mutex mutex;
  std::map<std::string, player_t> players;
};
player_table_t& player_table();

// Takes the share-link entries out of the table and gives their uuids.
std::vector<std::string> take_session_players();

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
