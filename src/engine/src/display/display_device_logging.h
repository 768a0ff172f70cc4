#pragma once
// The display library's own log lines, forwarded into the engine's log. Installed by the
// display service at init, since the engine's log sits below the library.

namespace logging {

// Sets the library's level from the engine's (0 verbose .. 5 fatal, above 5 silent) and
// routes each of its enabled lines into the engine's log at the same severity.
void setup_libdisplaydevice_logging(int min_log_level);

} // namespace logging
