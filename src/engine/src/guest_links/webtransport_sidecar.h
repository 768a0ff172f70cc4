#pragma once
// The WebTransport sidecar's supervision: tallowfen-wt started next to the engine with a new
// secret each time, its ready line published, restarted with the link client's back-off.

#include <cstdint>
#include <string>

namespace webtransport {

// Starts the supervisor thread once (nothing when the option is off or the certificate cannot
// be read).
void start(std::uint16_t viewer_port, const std::string& viewer_cert_pem);
// Stops the sidecar (2 s for it to end on its own) and the thread.
void stop();

} // namespace webtransport
