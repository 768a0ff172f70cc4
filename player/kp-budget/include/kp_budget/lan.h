#pragma once
// Whether a host address (a complete address or name, no port) is on the local network.

#include <string_view>

namespace kestrove_player::budget {

bool lan_address(std::string_view host);

} // namespace kestrove_player::budget
