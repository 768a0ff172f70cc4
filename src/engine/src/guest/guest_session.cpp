// Placeholder until guest access lands: no guest is known, so nothing is tied to a player
// and no switch is recorded.

#include "guest/guest_session.h"

#include "core/logging.h"

namespace guest_session {

std::optional<guest_t> registry_t::by_player(const std::string& player_key) {
  if (!player_key.empty()) {
    TF_LOG(debug) << "guest_session: placeholder, no guests are known yet";
  }
  return std::nullopt;
}

bool registry_t::set_self_off(const std::string&, std::optional<bool>, std::optional<bool>) {
  TF_LOG(debug) << "guest_session: placeholder, input switches are not recorded on guests";
  return false;
}

registry_t& registry() {
  static registry_t instance;
  return instance;
}

} // namespace guest_session
