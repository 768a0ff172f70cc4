#pragma once
// Guest access as the stream sessions see it: the guest tied to a native player, and the
// input switches a player turned off for itself.

#include <cstdint>
#include <optional>
#include <string>

#include "guest/guest_permissions.h"

namespace guest_session {

struct guest_t {
  std::string id;
  std::string device_key;
  bool owner = false;
};

class registry_t {
public:
  // The guest tied to that native player key; nothing for an empty or unknown key.
  std::optional<guest_t> by_player(const std::string& player_key);
  // Records the given switches on a known guest; false when the guest is unknown.
  bool set_self_off(const std::string& guest_id, std::optional<bool> gamepad_off,
                    std::optional<bool> keyboard_mouse_off);
};

registry_t& registry();

} // namespace guest_session
