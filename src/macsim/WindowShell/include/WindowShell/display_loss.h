#pragma once
// The window system going away under a running program. Xlib's own handling calls exit() on
// whichever thread met the broken connection, and exit() then runs the static destructors
// while the program's other threads keep running on them: the process crashes, spins or hangs,
// and its reader never gets a last word. With a handler set, the thread that meets the loss calls it
// once and the process ends at once with its exit code, without running exit handlers.

#include <functional>
#include <string>

namespace macsim::shell {

// Told the lost display's name ("" when unknown); writes what the program owes its reader
// and gives the exit code. Called at most once per process, from any thread.
using DisplayLostHandler = std::function<int(const std::string& display)>;

// Replaces the handler and takes over Xlib's process-wide I/O error handling. The shell's
// windows watch their own connections as well, which holds even when a library later puts
// another process-wide handler in place.
void set_display_lost_handler(DisplayLostHandler handler);

} // namespace macsim::shell
