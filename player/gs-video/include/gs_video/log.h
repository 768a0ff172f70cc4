#pragma once
// How the video and audio receive paths log: a level, the module's target and one line
// without its line feed. The session routes it to the connection's listener.

#include <functional>
#include <string_view>

namespace gs_video::log {

enum class Level { Debug, Info, Warn, Error };

using Logger = std::function<void(Level level, std::string_view target, std::string_view line)>;

inline void write(const Logger& logger, Level level, std::string_view target,
                  std::string_view line) {
  if (logger) {
    logger(level, target, line);
  }
}

} // namespace gs_video::log
