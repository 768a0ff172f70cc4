#pragma once
// The budget memory file, stream_budget.json: read once at start, written through a ".tmp"
// file and a rename, at most once per 30 s unless forced.

#include <chrono>
#include <filesystem>
#include <optional>

#include "budget/stream_budget_estimator.h"

namespace stream_budget {

// A missing or unopenable file is an empty memory; a file that cannot be parsed is one too,
// with a warning.
memory_t read_memory_file(const std::filesystem::path& path);

class memory_file_t {
public:
  memory_file_t(std::filesystem::path path, memory_t as_read);

  // Writes memory when it differs from what was last written (or read); a change within 30 s
  // of the last write stays pending unless forced.
  void save(const memory_t& memory, bool force, std::chrono::steady_clock::time_point now);

  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
  memory_t written_;
  std::optional<std::chrono::steady_clock::time_point> written_at_;
};

} // namespace stream_budget
