#pragma once
// The program's name and version, and how it names itself to the link server (the hello's
// client, the tunnel's User-Agent): one text for the whole program. This build stands in for
// the macOS one.

#include <string_view>

namespace link_client {

inline constexpr std::string_view program_name = "tallowfen-link-client";
inline constexpr std::string_view program_version = "0.2.8";
inline constexpr std::string_view client_text = "tallowfen-link-client/0.2.8 (macos)";

} // namespace link_client
