// Placeholder until window capture sources land: no window list, so no frontmost window; a
// process's program is read from the kernel's process table.
#include <limits.h>
#include <unistd.h>

#include "logging.h"
#include "webrtc_sources_windows.h"

namespace webrtc_sources {

std::optional<foreground_window_t> foreground_window() {
  TF_LOG(debug) << "webrtc_sources: placeholder, no frontmost window";
  return std::nullopt;
}

std::optional<std::string> program_path(std::int64_t pid) {
  if (pid <= 0) {
    return std::nullopt;
  }
  const auto link = "/proc/" + std::to_string(pid) + "/exe";
  std::string path(4096, '\0');
  const auto n = ::readlink(link.c_str(), path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
    return std::nullopt;
  }
  path.resize(static_cast<std::size_t>(n));
  return path;
}

} // namespace webrtc_sources
