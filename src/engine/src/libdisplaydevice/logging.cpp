#include "libdisplaydevice/logging.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iostream>
#include <mutex>

namespace display_device {
namespace {
std::string timeStamp() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) %
                  std::chrono::seconds{1};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);

  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    // tm_year counts from 1900 and tm_mon from 0, so a zeroed tm prints as 1900-01-00.
    local = std::tm{};
  }
  char text[64];
  std::snprintf(text, sizeof(text), "[%04d-%02d-%02d %02d:%02d:%02d.%03d] ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms.count()));
  return text;
}

const char* levelTag(Logger::LogLevel log_level) {
  switch (log_level) {
  case Logger::LogLevel::verbose:
    return "VERBOSE: ";
  case Logger::LogLevel::debug:
    return "DEBUG:   ";
  case Logger::LogLevel::info:
    return "INFO:    ";
  case Logger::LogLevel::warning:
    return "WARNING: ";
  case Logger::LogLevel::error:
    return "ERROR:   ";
  case Logger::LogLevel::fatal:
    return "FATAL:   ";
  }
  return "";
}
} // namespace

Logger& Logger::get() {
  // Never destroyed, so that code running during static destruction can still log.
  static Logger* const instance = new Logger;
  return *instance;
}

Logger::Logger() : m_enabled_log_level{LogLevel::info} {}

void Logger::setLogLevel(LogLevel log_level) {
  m_enabled_log_level = log_level;
}

bool Logger::isLogLevelEnabled(LogLevel log_level) const {
  return static_cast<int>(log_level) >= static_cast<int>(m_enabled_log_level);
}

void Logger::setCustomCallback(Callback callback) {
  m_custom_callback = std::move(callback);
}

void Logger::write(LogLevel log_level, std::string message) const {
  if (!isLogLevelEnabled(log_level)) {
    return;
  }
  if (m_custom_callback) {
    m_custom_callback(log_level, std::move(message));
    return;
  }

  std::string line = timeStamp();
  line += levelTag(log_level);
  line += message;

  static std::mutex output_mutex;
  std::lock_guard lock{output_mutex};
  std::cout << line << std::endl;
}

LogWriter::LogWriter(Logger::LogLevel log_level) : m_log_level{log_level} {}

LogWriter::~LogWriter() {
  try {
    Logger::get().write(m_log_level, std::move(m_buffer).str());
  } catch (const std::exception& error) {
    std::cerr << "Exception thrown while writing a log message. Error:\n" << error.what() << '\n';
  }
}

} // namespace display_device
