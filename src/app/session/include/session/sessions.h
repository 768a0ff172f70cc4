#pragma once
// Play sessions on other computers. This first form has no session; starting and running
// them come with the playing code.

#include <string>

namespace session {

class Sessions {
public:
  bool has_session() const { return false; }
};

// This computer's display name: COMPUTERNAME, else the computer's own name, else HOSTNAME,
// each trimmed and used when not empty; else "Kestrove".
std::string computer_name();

} // namespace session
