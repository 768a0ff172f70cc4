#pragma once
// The per-start secret a supervised child proves its connections to the viewer port with: the
// WebTransport sidecar's back connection and the link client's forwarded requests.

#include <optional>
#include <string>

namespace links {

// 32 random bytes as 64 lower-case hexadecimal digits; nothing when the generator fails.
std::optional<std::string> new_child_secret();

} // namespace links
