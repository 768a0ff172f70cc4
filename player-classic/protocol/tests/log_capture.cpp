#include "log_capture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

#include "connection_state.h"

namespace test_log {

namespace {
std::mutex mutex;
std::vector<std::string> kept;
} // namespace

void capture(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::lock_guard lock{mutex};
  kept.emplace_back(text);
}

void install() {
  ListenerCallbacks.logMessage = capture;
  clear();
}

void clear() {
  std::lock_guard lock{mutex};
  kept.clear();
}

std::vector<std::string> lines() {
  std::lock_guard lock{mutex};
  return kept;
}

std::string text() {
  std::lock_guard lock{mutex};
  std::string all;
  for (const auto& line : kept) {
    all += line;
  }
  return all;
}

bool contains(const std::string& piece) {
  return text().find(piece) != std::string::npos;
}

bool wait_for(const std::string& piece, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (contains(piece)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return contains(piece);
}

} // namespace test_log
