// Where the WebTransport sidecar lives and listens, as the configuration and the engine's own
// folder give it.
#include "guest/webtransport.h"

#include "config/config.h"
#include "guest/link_status.h"
#include "net/network.h"

namespace webtransport {

std::uint16_t port() {
  if (config::webrtc.webtransport_port > 0) {
    return static_cast<std::uint16_t>(config::webrtc.webtransport_port);
  }
  // The browser viewer server's port: webrtc_port when above 0, else base + 2.
  if (config::webrtc.webrtc_port > 0) {
    return static_cast<std::uint16_t>(config::webrtc.webrtc_port);
  }
  return net::map_port(2);
}

std::filesystem::path sidecar_path() {
  return link_client::client_path().parent_path() / "tallowfen-wt";
}

} // namespace webtransport
