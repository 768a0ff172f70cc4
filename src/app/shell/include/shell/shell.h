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
  std::string save_prefs(const StoredPrefs& prefs);
  // Remembers a computer's own picture (replacing one under the same key) and saves.
  std::string set_picture(const std::string& key, const Picture& picture);
  // Remembers the play view and saves; nothing is saved when it is already the stored view, or
  // when the player preferences then fail their check (the complaint is answered).
  std::string set_host_prefs(const std::string& view);

private:
  // Saves one at a time, each holding it from the record's change to the file's rename, so
  // the file always ends with the newest record and a read-change-save loses no update.
  std::mutex m_save_mutex;
  mutable std::mutex m_mutex;
  StoredPrefs m_prefs;
  std::filesystem::path m_prefs_path;
};

} // namespace shell
