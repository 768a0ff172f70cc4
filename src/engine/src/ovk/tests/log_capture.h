#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ovk/status.h"

namespace ovk::test {

// Collects a runtime's log lines; safe to call from several threads.
class LogCapture {
public:
  LogCallback callback() {
    return [this](LogLevel level, const std::string& text) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(level, text);
    };
  }
  std::vector<std::pair<LogLevel, std::string>> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool contains(LogLevel level, const std::string& text) const {
    std::lock_guard lock(mutex_);
    for (const auto& [l, t] : lines_) {
      if (l == level && t == text) {
        return true;
      }
    }
    return false;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::pair<LogLevel, std::string>> lines_;
};

} // namespace ovk::test
