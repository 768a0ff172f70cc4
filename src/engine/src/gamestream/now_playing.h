#pragma once
// Which game the host is playing: the shared window's program, the frontmost full-screen
// program or the app launched from the apps file, matched against an index of the games
// installed by the local Steam libraries and Epic manifests.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace now_playing {

// Where the game was recognised.
enum class source_e : int {
  window = 0,  // the window shared with browser viewers
  display = 1, // the frontmost window, which fills its display
  app = 2,     // the app launched from the apps file
};
std::string_view to_string(source_e source);

struct game_t {
  std::string title;
  std::string key;
  source_e source = source_e::window;
};

struct facts_t {
  bool window_shared = false;     // a single window, not a display, is shared
  std::string window_program;     // executable of the shared window's owner
  std::string foreground_program; // executable of the frontmost window's owner
  bool foreground_fills_display = false;
  std::string app_name; // the launched app's name; empty for none or the desktop
};

// Steam root folders and Epic manifest folders.
struct roots_t {
  std::vector<std::filesystem::path> steam;
  std::vector<std::filesystem::path> epic;
};

// Install folders with their game, most specific (longest) first.
class index_t {
public:
  struct entry_t {
    std::string prefix; // normalised install folder with one "/" appended
    std::string title;
    std::string key;
  };

  static index_t scan(const roots_t& roots);

  // Dropped unless the normalised folder has 2 or more characters, the cleaned title is not
  // empty and the key has 1 to 64 characters of a-z, 0-9, "-", ".", ":" and "_".
  void add(std::string_view path, std::string_view title, std::string_view key);
  // The (title, key) of the most specific install folder that holds the path.
  std::optional<std::pair<std::string, std::string>> match(std::string_view path) const;
  std::size_t size() const { return entries_.size(); }
  const std::vector<entry_t>& entries() const { return entries_; }

private:
  std::vector<entry_t> entries_;
};

// True when the path is not empty and lies in no known install folder.
bool unknown(std::string_view path, const index_t& index);

std::optional<game_t> detect(const facts_t& facts, const index_t& index);

// The index, built on first use and rebuilt at most once a minute, and only while the program
// in front is not a known game.
class detector_t {
public:
  using scanner_t = std::function<index_t()>;
  using clock_t = std::chrono::steady_clock;

  // An empty scanner scans default_roots().
  explicit detector_t(scanner_t scanner = {});

  std::optional<game_t> current(const facts_t& facts, clock_t::time_point now);
  int scans() const;

private:
  scanner_t scanner_;
  mutable std::mutex mutex_;
  std::optional<index_t> index_;
  clock_t::time_point last_scan_{};
  int scan_count_ = 0;
};

// The game being played now, from the live share state, frontmost window and running app.
std::optional<game_t> current();
// null, or {"title", "key", "source"}.
nlohmann::json to_json(const std::optional<game_t>& game);

roots_t default_roots();

// "\" to "/", ASCII lower case, trailing "/" removed (a lone "/" stays).
std::string normalize_path(std::string_view path);
// Trimmed, and cut to at most 64 bytes on a UTF-8 character boundary.
std::string clean_title(std::string_view text);
// "apps:" + a slug of the name, or "" when the name has no ASCII letter or digit.
std::string app_key(std::string_view name);
// The whole file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The VDF text format of the Steam library files.
struct vdf_token_t {
  enum class kind_e { string, open, close };
  kind_e kind = kind_e::string;
  std::string text; // empty for braces
};
std::vector<vdf_token_t> vdf_tokens(std::string_view text);

struct steam_app_t {
  std::string appid;
  std::string name;
  std::string installdir;
};
struct epic_app_t {
  std::string app_name;
  std::string display_name;
  std::string install_location;
};

std::vector<std::string> parse_library_folders(std::string_view text);
std::optional<steam_app_t> parse_app_manifest(std::string_view text);
std::optional<epic_app_t> parse_epic_item(std::string_view text);

} // namespace now_playing
