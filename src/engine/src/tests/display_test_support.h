#pragma once
// Shared helpers of the display service and virtual display tests: engine log capture and
// a private temporary folder.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "logging.h"

namespace display_test {

// Every engine log record made while the object lives, from any thread.
class engine_log_t {
public:
  struct record_t {
    int severity;
    std::string message;
  };

  engine_log_t() { logging::set_observer(&engine_log_t::hook, this); }
  ~engine_log_t() { logging::set_observer(nullptr, nullptr); }
  engine_log_t(const engine_log_t&) = delete;
  engine_log_t& operator=(const engine_log_t&) = delete;

  std::vector<record_t> records() const {
    std::lock_guard lock{mutex_};
    return records_;
  }
  // True when a record of this severity contains the text.
  bool contains(const logging::logger_t& logger, const std::string& text) const {
    std::lock_guard lock{mutex_};
    return std::any_of(records_.begin(), records_.end(), [&](const record_t& record) {
      return record.severity == logger.severity && record.message.find(text) != std::string::npos;
    });
  }
  std::size_t count(const std::string& text) const {
    std::lock_guard lock{mutex_};
    return static_cast<std::size_t>(
        std::count_if(records_.begin(), records_.end(), [&](const record_t& record) {
          return record.message.find(text) != std::string::npos;
        }));
  }
  void clear() {
    std::lock_guard lock{mutex_};
    records_.clear();
  }

private:
  static void hook(int severity, const std::string& message, void* user) {
    auto* self = static_cast<engine_log_t*>(user);
    std::lock_guard lock{self->mutex_};
    self->records_.push_back({severity, message});
  }

  mutable std::mutex mutex_;
  std::vector<record_t> records_;
};

// A fresh folder under the system's temporary folder, removed with the object.
class temp_dir_t {
public:
  temp_dir_t() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tf-display-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::abort();
    }
    path_ = pattern;
  }
  ~temp_dir_t() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  temp_dir_t(const temp_dir_t&) = delete;
  temp_dir_t& operator=(const temp_dir_t&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
  std::filesystem::path path_;
};

} // namespace display_test
