// The program in front: the workspace's frontmost application.
#include "viewer/webrtc_sources.h"

#include <AppKit/NSRunningApplication.h>
#include <AppKit/NSWorkspace.h>

namespace webrtc_sources {

std::optional<std::string> foreground_program() {
  const auto app = NSWorkspace::sharedWorkspace().frontmostApplication();
  if (!app || !app->executableURL()) {
    return std::string{};
  }
  const auto& path = *app->executableURL();
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace webrtc_sources
