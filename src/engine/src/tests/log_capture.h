#pragma once
// Collects the engine's log records for a test while it lives.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging.h"

namespace test {

class log_capture_t {
public:
  log_capture_t() { logging::set_observer(&observe, this); }
  ~log_capture_t() { logging::set_observer(nullptr, nullptr); }
  log_capture_t(const log_capture_t&) = delete;
  log_capture_t& operator=(const log_capture_t&) = delete;

  // How many records contain text.
  int count(std::string_view text) {
    std::lock_guard guard{lock};
    int n = 0;
    for (const auto& line : lines) {
      n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
  }

  std::mutex lock;
  std::vector<std::string> lines;

private:
  static void observe(int, const std::string& message, void* user) {
    auto* self = static_cast<log_capture_t*>(user);
    std::lock_guard guard{self->lock};
    self->lines.push_back(message);
  }
};

} // namespace test
