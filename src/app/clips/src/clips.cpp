#include "clips/clips.h"

namespace clips {

std::filesystem::path clip_path(const std::filesystem::path& folder, std::string_view id) {
  return folder / (std::string{id} + ".mp4");
}

std::variant<PlayerClip, std::string> PlayerClips::get(std::string_view id) const {
  std::lock_guard lock(m_mutex);
  if (const auto it = m_clips.find(id); it != m_clips.end()) {
    return it->second;
  }
  return std::string{clip_gone_text};
}

void PlayerClips::insert(PlayerClip clip) {
  std::lock_guard lock(m_mutex);
  auto id = clip.id;
  m_clips.insert_or_assign(std::move(id), std::move(clip));
}

void PlayerClips::discard(std::string_view id) {
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_clips.find(id);
    if (it == m_clips.end()) {
      return;
    }
    m_clips.erase(it);
  }
  // The file work runs without the lock.
  std::error_code ignored;
  std::filesystem::remove(clip_path(m_folder, id), ignored);
}

} // namespace clips
