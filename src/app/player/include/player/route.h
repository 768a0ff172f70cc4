#pragma once
// The words a player run shows for the way it reaches its host.

#include <string>
#include <string_view>

namespace player {

// "lan" gives "LAN", "tailscale" "Tailscale", anything else "Internet".
std::string route_label(std::string_view endpoint_kind);

} // namespace player
