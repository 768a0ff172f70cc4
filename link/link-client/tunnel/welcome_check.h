#pragma once
// The link server's welcome before anything uses it: its public URL becomes the base of every
// invite link and its texts reach the engine's lists and log, so a server must not be able to
// hand over a script URL, forged lines or texts of any length.

#include <string>

#include "link_proto/messages.h"

namespace link_client::tunnel {

// The longest host and label kept, in bytes (cut at a character boundary).
inline constexpr std::size_t MAX_WELCOME_HOST = 253;
inline constexpr std::size_t MAX_WELCOME_LABEL = 256;

// Keeps the public URL only when it is an https: URL with a host and no control or blank
// character (else it becomes empty); drops the control characters (C0, DEL, C1) of host and
// label and cuts them to their limits. What was refused or changed, "" when nothing was.
std::string clean_welcome(link_proto::welcome_t& welcome);

} // namespace link_client::tunnel
