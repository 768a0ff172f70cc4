#include "kp_tools/editor_link.h"

#include <utility>

#include "kp_app/text.h"

namespace kestrove_player::session_tools {

namespace {

struct EditFiles {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;
};

EditFiles& edit_files() {
  // Never destroyed: a clip thread may still add a copy while the process ends.
  static auto* files = new EditFiles;
  return *files;
}

} // namespace

EditorLink::EditorLink(std::filesystem::path folder) : state_(std::make_shared<State>()) {
  state_->folder = std::move(folder);
}

std::vector<nlohmann::json> EditorLink::take_waiting() {
  const std::lock_guard lock(state_->mutex);
  return std::exchange(state_->waiting, {});
}

std::vector<nlohmann::json> EditorLink::store_fullscreen(std::atomic<bool>& fullscreen, bool on) {
  const std::lock_guard lock(state_->mutex);
  fullscreen.store(on, std::memory_order_release);
  if (on) return {};
  return std::exchange(state_->waiting, {});
}

bool EditorLink::hold_while_fullscreen(const std::atomic<bool>& fullscreen, nlohmann::json line) {
  const std::lock_guard lock(state_->mutex);
  if (!fullscreen.load(std::memory_order_acquire)) return false;
  state_->waiting.push_back(std::move(line));
  return true;
}

void remember_edit_file(const std::filesystem::path& path) {
  auto& files = edit_files();
  const std::lock_guard lock(files.mutex);
  files.paths.push_back(path);
}

void forget_edit_files(const std::string& id) {
  const std::string wanted = text::ascii_lower(id);
  auto& files = edit_files();
  const std::lock_guard lock(files.mutex);
  std::erase_if(files.paths, [&](const std::filesystem::path& path) {
    if (text::ascii_lower(path.stem().string()) != wanted) return false;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return true;
  });
}

void remove_edit_files() {
  auto& files = edit_files();
  const std::lock_guard lock(files.mutex);
  for (const auto& path : std::exchange(files.paths, {})) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

} // namespace kestrove_player::session_tools
