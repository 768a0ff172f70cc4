#include "shell/shell.h"

namespace shell {

std::string Shell::save_prefs(const StoredPrefs& prefs) {
  std::lock_guard save(m_save_mutex);
  {
    std::lock_guard lock(m_mutex);
    m_prefs = prefs;
  }
  return write_prefs(m_prefs_path, prefs);
}

std::string Shell::set_picture(const std::string& key, const Picture& picture) {
  std::lock_guard save(m_save_mutex);
  StoredPrefs copy;
  {
    std::lock_guard lock(m_mutex);
    m_prefs.player.pictures[key] = picture;
    copy = m_prefs;
  }
  return write_prefs(m_prefs_path, copy);
}

std::string Shell::set_host_prefs(const std::string& view) {
  std::lock_guard save(m_save_mutex);
  StoredPrefs copy;
  {
    std::lock_guard lock(m_mutex);
    if (m_prefs.player.view == view) {
      return {};
    }
    copy = m_prefs;
  }
  copy.player.view = view;
  if (auto complaint = copy.player.check()) {
    return *complaint;
  }
  {
    std::lock_guard lock(m_mutex);
    m_prefs = copy;
  }
  return write_prefs(m_prefs_path, copy);
}

} // namespace shell
