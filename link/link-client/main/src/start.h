#pragma once
// The program from its arguments to its exit status: the command line, then logging, then the
// runtime, then exactly one command.

namespace link_client {

// Exit statuses.
inline constexpr int exit_success = 0;
inline constexpr int exit_temporary = 1; // worth trying again later
inline constexpr int exit_usage = 2;     // the command line or the configuration must change
inline constexpr int exit_refused = 3;   // not enrolled, or refused by the link server

int start(int argc, const char* const* argv);

} // namespace link_client
