#pragma once
// The shell state: the app's record of what the page shows. This first form holds the user's
// preferences and their file; the snapshot pushed to the page comes with the shell's commands.

#include "shell/prefs.h"

#include <filesystem>
#include <mutex>
#include <string>

namespace shell {

class Shell {
public:
  Shell(StoredPrefs prefs, std::filesystem::path prefs_path)
      : m_prefs(std::move(prefs)), m_prefs_path(std::move(prefs_path)) {}

  StoredPrefs prefs() const {
    std::lock_guard lock(m_mutex);
    return m_prefs;
  }
  PlayerPrefs player_prefs() const {
    std::lock_guard lock(m_mutex);
    return m_prefs.player;
  }
  IndicatorPrefs indicator_prefs() const {
    std::lock_guard lock(m_mutex);
    return m_prefs.indicator;
  }
  const std::filesystem::path& prefs_path() const { return m_prefs_path; }

  // Makes `prefs` the record and writes the file: empty on success, else the error text (the
  // record keeps the new value either way).
  std::string save_prefs(const StoredPrefs& prefs) {
    {
      std::lock_guard lock(m_mutex);
      m_prefs = prefs;
    }
    return write_prefs(m_prefs_path, prefs);
  }

private:
  mutable std::mutex m_mutex;
  StoredPrefs m_prefs;
  std::filesystem::path m_prefs_path;
};

} // namespace shell
