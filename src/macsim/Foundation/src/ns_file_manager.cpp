#include "Foundation/NSFileManager.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace {

std::string home() {
  const char* value = std::getenv("HOME");
  if (value != nullptr && *value == '/') {
    return value;
  }
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

std::string xdg(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value != nullptr && *value == '/') {
    return value;
  }
  return home() + "/" + fallback;
}

} // namespace

NSFileManager& NSFileManager::defaultManager() {
  static NSFileManager instance;
  return instance;
}

std::string NSFileManager::URLForDirectory(NSSearchPathDirectory directory) const {
  switch (directory) {
  case NSCachesDirectory:
    return xdg("XDG_CACHE_HOME", ".cache");
  case NSApplicationSupportDirectory:
  default:
    return xdg("XDG_DATA_HOME", ".local/share");
  }
}

namespace macsim::foundation {

std::string logs_directory() {
  return xdg("XDG_STATE_HOME", ".local/state");
}

} // namespace macsim::foundation
