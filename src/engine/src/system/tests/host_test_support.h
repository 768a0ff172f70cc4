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

#include "testing/log_capture.h"
#include "core/logging.h"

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
  std::vector<std::pair<int, std::string>> records() {
    std::vector<std::pair<int, std::string>> out;
    for (auto& record : capture_.snapshot()) {
      out.emplace_back(record.severity, std::move(record.message));
    }
    return out;
  }
  bool has(const std::string& message) {
    for (const auto& record : capture_.snapshot()) {
      if (record.message == message) {
        return true;
      }
    }
    return false;
  }
  bool has(int severity, const std::string& message) {
    return capture_.count_exact(severity, message) > 0;
  }
  std::string text() {
    std::string all;
    for (const auto& record : capture_.snapshot()) {
      all += std::to_string(record.severity) + ": " + record.message + "\n";
    }
    return all;
  }
  void clear() { capture_.clear(); }

private:
  ::test::log_capture_t capture_;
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
