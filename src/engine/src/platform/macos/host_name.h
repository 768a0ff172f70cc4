#pragma once
// The name of this host as clients see it.

#include <string>

namespace platf {
// The computer name when one is set, else the network host name less ".local", else the
// brand name. Never fails.
std::string get_host_name();
} // namespace platf
