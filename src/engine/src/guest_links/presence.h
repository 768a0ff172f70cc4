#pragma once
// The host's endpoints measured now, and the presence thread that publishes them with the
// certificate fingerprint and the WebTransport details to the link client every 30 seconds
// and on request.

#include <functional>
#include <string>
#include <vector>

#include "guest/player_link_endpoints.h"

namespace player_link {

// The host certificate's PEM text; installed by gamestream/ at start.
using host_cert_f = std::function<std::string()>;
void set_host_cert_source(host_cert_f source);

// The routes to the public probes, the tailnet address and the UPnP mapping, as endpoints with
// the ports base − 5 and base.
std::vector<endpoint_t> current_endpoints();

void start();
void stop();
// Publishes a fresh presence line now.
void refresh();

} // namespace player_link
