#pragma once
// The platform input layer of this host: the platform input interface (records and
// operations in platform/input_interface.h, forwarded to the installed input back end),
// the gamepad kinds the configuration accepts, and the host name choice.

#include <string>
#include <string_view>

#include "platform/input_interface.h"

namespace platf {

namespace macos {
// The computer name when it is not blank, else the host name less a final ".local",
// else the brand name.
std::string preferred_host_name(std::string_view computer_name, std::string_view host_name);
} // namespace macos

} // namespace platf
