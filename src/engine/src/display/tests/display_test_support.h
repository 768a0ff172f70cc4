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

#include "testing/log_capture.h"
#include "core/logging.h"

namespace display_test {

// Every engine log record made while the object lives, from any thread.
class engine_log_t {
public:
  using record_t = ::test::log_record_t;

  std::vector<record_t> records() const { return capture_.snapshot(); }
  // True when a record of this severity contains the text.
  bool contains(const logging::logger_t& logger, const std::string& text) const {
    return capture_.has(logger.severity, text);
  }
  std::size_t count(const std::string& text) const {
    return static_cast<std::size_t>(capture_.count(text));
  }
  void clear() { capture_.clear(); }

private:
  ::test::log_capture_t capture_;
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
