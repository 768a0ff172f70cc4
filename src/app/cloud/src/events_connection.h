#pragma once
// One connection of the events task, and the app's own time for it. Private to this module.

#include "cloud/events_socket.h"

#include <memory>
#include <optional>

namespace cloud {

// Opens the socket with the session token, pings every 25 s and hands each text frame on,
// until the connection ends: none for a success (the session changed under it, or `env`
// stopped it), else why it ended.
std::optional<CloudError> run_connection(Cloud& cloud, const EventHooks& hooks, EventsEnv& env);

// The steady clock, the wake notifier's own waits and timers on the connection's loop.
std::unique_ptr<EventsEnv> steady_env();

} // namespace cloud
