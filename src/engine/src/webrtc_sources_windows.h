#pragma once
// The host's windows as share sources: the frontmost window and the program behind a process.

#include <cstdint>
#include <optional>
#include <string>

namespace webrtc_sources {

struct foreground_window_t {
  std::string program;        // executable of the owning process; empty when unknown
  bool fills_display = false; // covers the whole display under its centre
};

// The frontmost on-screen window of at least 40 by 40 points, or nothing.
std::optional<foreground_window_t> foreground_window();
// The executable path of a process (at most 4096 bytes); nothing for 0 or when unknown.
std::optional<std::string> program_path(std::int64_t pid);

} // namespace webrtc_sources
