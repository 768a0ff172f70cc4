#pragma once
// A scratch folder for the budget's memory files and a steady clock the test moves.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "budget/stream_budget.h"

namespace budget_test {

class temp_dir_t {
public:
  temp_dir_t() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tf-budget-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
  }
  ~temp_dir_t() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  temp_dir_t(const temp_dir_t&) = delete;
  temp_dir_t& operator=(const temp_dir_t&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out{path, std::ios::binary | std::ios::trunc};
  out << text;
}

// Stands still until moved.
struct steady_t {
  stream_budget::steady_time_t now{std::chrono::hours(1000)};
  stream_budget::host_t::steady_clock_t clock() {
    return [this] { return now; };
  }
};

} // namespace budget_test
