// Placeholder until guest access lands: no guest is known, so nothing is tied to a player
// and no switch is recorded. The permission mask is the real one.

#include "guest/guest_session.h"

#include "core/logging.h"

namespace guest_session {

std::uint32_t self_off_mask(const self_off_t& self_off) {
  return (self_off.gamepad ? 0x24u : 0u) | (self_off.keyboard_mouse ? 0x18u : 0u);
}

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
