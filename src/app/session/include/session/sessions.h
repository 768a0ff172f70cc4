#pragma once
// Play sessions on other computers: the registry and record (session/record.h) and this
// computer's name as hosts see it.

#include "session/record.h"

#include <string>

namespace session {

// This computer's display name: COMPUTERNAME, else the computer's own name, else HOSTNAME,
// each trimmed and used when not empty; else "Kestrove".
std::string computer_name();

} // namespace session
