#pragma once
// The public funnel address that serves the viewer port, read from the tailnet tool's
// status JSON ("AllowFunnel" and "Web"; everything else is ignored).

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace webrtc_transport {

struct funnel_endpoint_t {
  std::string host;       // public host name
  std::uint16_t port = 0; // public port
};

// The first allowed funnel address (in key order) whose "/" handler forwards to this
// machine's viewer port; nothing when none does or the status is not what it should be.
std::optional<funnel_endpoint_t> funnel_endpoint(const nlohmann::json& status, std::uint16_t port);

} // namespace webrtc_transport
