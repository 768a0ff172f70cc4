#pragma once
// The hand-over of clips to the desktop app's clip editor: the folder its copies go to, the
// editor lines held back while the window is full screen, and the copies of this run, which
// are deleted when the editor is done with them or when the player exits.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrove_player::session_tools {

class EditorLink {
public:
  explicit EditorLink(std::filesystem::path folder);
  // The same folder, sharing the same waiting lines.
  EditorLink clone() const { return *this; }
  const std::filesystem::path& folder() const { return state_->folder; }

  // The waiting editor lines, oldest first; none are left.
  std::vector<nlohmann::json> take_waiting();

  // Stores the full-screen flag under the waiting lines' lock; leaving full screen takes the
  // lines held so far. The editor thread decides under the same lock, so no line is lost.
  std::vector<nlohmann::json> store_fullscreen(std::atomic<bool>& fullscreen, bool on);
  // Holds the line while the flag is set (true); otherwise the caller shows it now (false).
  bool hold_while_fullscreen(const std::atomic<bool>& fullscreen, nlohmann::json line);

private:
  struct State {
    std::filesystem::path folder;
    std::mutex mutex;
    std::vector<nlohmann::json> waiting;
  };
  std::shared_ptr<State> state_;
};

// The editor copies written in this run and not yet deleted (one list for the process).
void remember_edit_file(const std::filesystem::path& path);
// Deletes every listed copy whose stem is the id, ignoring ASCII case; each leaves the list
// whether or not its deletion worked.
void forget_edit_files(const std::string& id);
// Deletes every listed copy (errors ignored) and empties the list.
void remove_edit_files();

} // namespace kestrove_player::session_tools
