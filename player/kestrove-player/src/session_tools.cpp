#include "session_tools.h"

#include <mutex>
#include <vector>

namespace kestrove_player::session_tools {

namespace {
std::mutex g_mutex;
std::vector<std::filesystem::path> g_files;
} // namespace

void remember_edit_file(const std::filesystem::path& path) {
  const std::lock_guard lock(g_mutex);
  g_files.push_back(path);
}

void remove_edit_files() {
  std::vector<std::filesystem::path> files;
  {
    const std::lock_guard lock(g_mutex);
    files.swap(g_files);
  }
  for (const auto& f : files) {
    std::error_code ec;
    std::filesystem::remove(f, ec);
  }
}

} // namespace kestrove_player::session_tools
