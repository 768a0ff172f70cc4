#pragma once
// The display library's own logger, so that the library can be used without the engine.
// By default lines go to standard output with a time stamp; a host application installs
// a callback to route them into its own log.
//
//   DD_LOG(warning) << "Something odd: " << value;
//
// The macro tests the level first, so messages of disabled levels are never formatted.

#include <functional>
#include <sstream>
#include <string>

namespace display_device {

class Logger {
public:
  enum class LogLevel { verbose = 0, debug, info, warning, error, fatal };

  using Callback = std::function<void(LogLevel, std::string)>;

  // The process-wide instance, created on first use.
  static Logger& get();

  // Not locked: set once during start-up, before other threads log.
  void setLogLevel(LogLevel log_level);
  [[nodiscard]] bool isLogLevelEnabled(LogLevel log_level) const;

  // An empty callback restores the default output. The callback may be called from
  // several threads at once.
  void setCustomCallback(Callback callback);

  void write(LogLevel log_level, std::string message) const;

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

private:
  Logger();

  LogLevel m_enabled_log_level;
  Callback m_custom_callback;
};

// Collects one message and hands it to the logger when it goes out of scope.
class LogWriter {
public:
  explicit LogWriter(Logger::LogLevel log_level);
  ~LogWriter();

  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  template <class T> LogWriter& operator<<(const T& value) {
    m_buffer << value;
    return *this;
  }

private:
  Logger::LogLevel m_log_level;
  std::ostringstream m_buffer;
};

} // namespace display_device

#define DD_LOG(level)                                                                              \
  if (!::display_device::Logger::get().isLogLevelEnabled(                                          \
          ::display_device::Logger::LogLevel::level)) {                                            \
  } else                                                                                           \
    ::display_device::LogWriter {                                                                  \
      ::display_device::Logger::LogLevel::level                                                    \
    }
