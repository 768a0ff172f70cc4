#pragma once
// The name of this host as clients see it.

#include <string>
#include <string_view>

namespace platf {

namespace macos {
// The computer name when it is not blank, else the host name less a final ".local",
// else the brand name.
std::string preferred_host_name(std::string_view computer_name, std::string_view host_name);
} // namespace macos

// The computer name when one is set, else the network host name less ".local", else the
// brand name. Never fails.
std::string get_host_name();
} // namespace platf
