#pragma once
// The desktop app's log. Every module writes through a Logger named after it, so a record's
// target reads "tallowfen_app_lib::<module>". Nothing is written until the log plugin has
// configured the outputs; records written before that are dropped.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace logging {

enum class Level { trace, debug, info, warn, error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
const char* level_name(Level level);

inline constexpr std::string_view app_target = "tallowfen_app_lib";
// The TLS layer's platform certificate verifier logs under this target; the app's log drops
// its records whatever their level.
inline constexpr std::string_view platform_verifier_target =
    "tallowfen_app_lib::tls::platform_verifier";

struct Settings {
  Level min_level = Level::info;
  // Records whose target is one of these, or lies below one ("<target>::..."), are dropped.
  std::vector<std::string> dropped_targets;
  bool to_stdout = true;
  std::string file_path; // empty: no file
  // Before a write would take the file past this size it is deleted and begun afresh.
  std::size_t max_file_bytes = 40000;
};

// Opens the outputs (the file's folder is created when missing). Empty on success, else the
// reason; the previous outputs stay then.
std::string configure(Settings settings);
// Drops the outputs again (tests).
void reset();

void write(Level level, std::string_view target, std::string_view message);

// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", the time in UTC, without a line end.
std::string format_line(std::chrono::system_clock::time_point time, std::string_view target,
                        Level level, std::string_view message);

class Logger {
public:
  // An empty module: the app's root target, "tallowfen_app_lib".
  explicit Logger(std::string_view module);

  std::string_view target() const { return m_target; }
  void trace(std::string_view message) const { write(Level::trace, m_target, message); }
  void debug(std::string_view message) const { write(Level::debug, m_target, message); }
  void info(std::string_view message) const { write(Level::info, m_target, message); }
  void warn(std::string_view message) const { write(Level::warn, m_target, message); }
  void error(std::string_view message) const { write(Level::error, m_target, message); }

private:
  // Kept for the whole process, never destroyed with the logger: loggers are mostly statics,
  // and the app's task threads go on logging while the process exits and destroys them.
  std::string_view m_target;
};

} // namespace logging
