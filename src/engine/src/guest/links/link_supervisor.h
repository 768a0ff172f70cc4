#pragma once
// The link client supervision: tallowfen-link-client "run" as a supervised child, restarted
// with a capped back-off, its event lines kept as the one link status, the presence line
// handed to it whenever it changes.

#include <string>

#include "guest/link_status.h"

namespace link_client {

// Starts the supervisor thread (once) for the viewer server's port and certificate file; with
// no link server configured, the status becomes "disabled" and nothing starts.
void start(unsigned short engine_port, std::string certificate_path);
// Stops the child and the thread; the status keeps its last state.
void stop();
// A copy of the status ("disabled" and empty whenever no link server is configured).
status_t status();
// The presence line; forwarded to the child only when it differs from the one before.
void set_presence(std::string line);
// Ends any wait of the supervisor and restarts a running child at once (a new host key).
void wake();

// The variable that hands the link client its secret at start; it sends the secret in
// link_secret_header with every request it forwards, so the viewer server can tell them from
// other local processes' requests.
inline constexpr const char* secret_variable = "TALLOWFEN_LINK_SECRET";
inline constexpr const char* link_secret_header = "X-Tallowfen-Link-Secret";
// The running link client's secret; "" while none runs.
std::string secret();

} // namespace link_client
