#pragma once
// The first SIGINT or SIGTERM asks the session to quit; a later one ends the process at once.

#include "kp_app/session.h"

namespace kestrove_player::signals {

// False when the signals could not be registered (the run goes on without the watcher).
bool start_watcher(session::Sender sender);

} // namespace kestrove_player::signals
