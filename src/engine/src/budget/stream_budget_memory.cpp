#include "budget/stream_budget_memory.h"

#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "core/file_handler.h"
#include "core/logging.h"

namespace stream_budget {

namespace {

constexpr auto min_write_interval = std::chrono::seconds(30);

} // namespace

memory_t read_memory_file(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  if (!in) {
    return {};
  }
  std::string text;
  try {
    text.assign(std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{});
  } catch (const std::exception& e) {
    TF_LOG(warning) << "Stream budget: ignoring unreadable " << path.string() << ": " << e.what();
    return {};
  }
  if (in.bad()) {
    TF_LOG(warning) << "Stream budget: ignoring unreadable " << path.string()
                    << ": read failed";
    return {};
  }
  auto read = read_memory_text(text);
  if (!read.error.empty()) {
    TF_LOG(warning) << "Stream budget: ignoring unreadable " << path.string() << ": "
                    << read.error;
  }
  return read.memory;
}

memory_file_t::memory_file_t(std::filesystem::path path, memory_t as_read)
    : path_{std::move(path)}, written_{std::move(as_read)} {}

void memory_file_t::save(const memory_t& memory, bool force,
                         std::chrono::steady_clock::time_point now) {
  if (path_.empty() || memory == written_) {
    return;
  }
  if (!force && written_at_ && now - *written_at_ < min_write_interval) {
    return;
  }
  if (const auto failure =
          file_handler::write_file_atomic(path_.string(), memory.to_json().dump(), 0644);
      !failure.empty()) {
    TF_LOG(warning) << "Stream budget: couldn't replace " << path_.string() << ": " << failure;
    return;
  }
  written_ = memory;
  written_at_ = now;
  // What reached the disk, and when, tells a reader of the log what a restart would know.
  TF_LOG(debug) << "Stream budget: wrote " << path_.string();
}

} // namespace stream_budget
