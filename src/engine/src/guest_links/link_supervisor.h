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

} // namespace link_client
