#pragma once
// Small helpers shared by the host integration tests: environment and log capture, a
// scratch folder, and waiting for a condition with a generous bound.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "logging.h"

namespace host_test {

// Sets (or, with nullptr, unsets) an environment variable for the scope.
class scoped_env_t {
public:
  scoped_env_t(const char* name, const char* value) : name_{name} {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~scoped_env_t() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  scoped_env_t(const scoped_env_t&) = delete;
  scoped_env_t& operator=(const scoped_env_t&) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

// Collects every log record through the logging test hook while it lives.
class log_capture_t {
public:
  log_capture_t() { logging::set_observer(&hook, this); }
  ~log_capture_t() { logging::set_observer(nullptr, nullptr); }

  std::vector<std::pair<int, std::string>> records() {
    std::lock_guard lock{mutex_};
    return records_;
  }
  bool has(const std::string& message) {
    std::lock_guard lock{mutex_};
    for (auto& [_, text] : records_) {
      if (text == message) {
        return true;
      }
    }
    return false;
  }
  bool has(int severity, const std::string& message) {
    std::lock_guard lock{mutex_};
    for (auto& [level, text] : records_) {
      if (level == severity && text == message) {
        return true;
      }
    }
    return false;
  }
  std::string text() {
    std::lock_guard lock{mutex_};
    std::string all;
    for (auto& [level, message] : records_) {
      all += std::to_string(level) + ": " + message + "\n";
    }
    return all;
  }
  void clear() {
    std::lock_guard lock{mutex_};
    records_.clear();
  }

private:
  static void hook(int severity, const std::string& message, void* user) {
    auto* self = static_cast<log_capture_t*>(user);
    std::lock_guard lock{self->mutex_};
    self->records_.emplace_back(severity, message);
  }
  std::mutex mutex_;
  std::vector<std::pair<int, std::string>> records_;
};

// A fresh folder named after the test, removed at the end.
class scratch_dir_t {
public:
  scratch_dir_t() {
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::temp_directory_path() /
            ("tf_host_" + std::to_string(::getpid()) + "_" + (info ? info->name() : "x"));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~scratch_dir_t() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Polls until the condition holds or the bound passes; the last result.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds bound,
                       std::chrono::milliseconds step = std::chrono::milliseconds{50}) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(step);
  }
  return condition();
}

} // namespace host_test
