#include "player/route.h"

namespace player {

std::string route_label(std::string_view endpoint_kind) {
  if (endpoint_kind == "lan") {
    return "LAN";
  }
  if (endpoint_kind == "tailscale") {
    return "Tailscale";
  }
  return "Internet";
}

} // namespace player
