#pragma once
// The WebTransport sidecar: what the engine core asks of it so far.

#include <cstdint>

namespace webtransport {
// The sidecar's UDP port: the webtransport_port option when above 0, else the browser
// viewer server's port.
std::uint16_t port();
} // namespace webtransport
