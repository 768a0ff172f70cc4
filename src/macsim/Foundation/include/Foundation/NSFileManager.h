#pragma once
// The user's standard folders. On Linux they come from the XDG base directories:
// Application Support is $XDG_DATA_HOME (else ~/.local/share), Caches $XDG_CACHE_HOME (else
// ~/.cache), and the Logs folder inside Library is $XDG_STATE_HOME (else ~/.local/state).
// Relative XDG values are ignored, as the XDG base-directory rules say.

#include <string>

enum NSSearchPathDirectory : unsigned long {
  NSApplicationSupportDirectory = 14,
  NSCachesDirectory = 13,
};

class NSFileManager {
public:
  static NSFileManager& defaultManager();

  // The folder's path (not created).
  std::string URLForDirectory(NSSearchPathDirectory directory) const;

private:
  NSFileManager() = default;
};

namespace macsim::foundation {
// ~/Library/Logs: the folder programs keep their log files in (not created).
std::string logs_directory();
} // namespace macsim::foundation
