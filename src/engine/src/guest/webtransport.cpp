// Placeholder until the WebTransport sidecar lands: only its port, derived from the
// configuration as the sidecar will derive it.
#include "guest/webtransport.h"

#include "config/config.h"
#include "core/logging.h"
#include "net/network.h"

namespace webtransport {
std::uint16_t port() {
  TF_LOG(debug) << "webtransport: placeholder, port from the configuration only";
  if (config::webrtc.webtransport_port > 0) {
    return static_cast<std::uint16_t>(config::webrtc.webtransport_port);
  }
  // The browser viewer server's port: webrtc_port when above 0, else base + 2.
  if (config::webrtc.webrtc_port > 0) {
    return static_cast<std::uint16_t>(config::webrtc.webrtc_port);
  }
  return net::map_port(2);
}
} // namespace webtransport
