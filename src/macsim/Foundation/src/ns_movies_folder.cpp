#include "Foundation/NSMoviesFolder.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string_view>
#include <unistd.h>

namespace macsim::foundation {
namespace {

std::optional<std::string> home() {
  const char* value = std::getenv("HOME");
  if (value != nullptr && *value == '/') {
    return std::string{value};
  }
  if (const passwd* entry = ::getpwuid(::getuid());
      entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir == '/') {
    return std::string{entry->pw_dir};
  }
  return std::nullopt;
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

// The value of one `XDG_VIDEOS_DIR="..."` line: "$HOME" at its start is the home folder, a
// backslash keeps the character after it; a value that is neither absolute nor under $HOME is
// no folder (the desktop's own tools write only those two forms).
std::optional<std::string> entry_value(std::string_view line, const std::string& home_folder) {
  constexpr std::string_view key = "XDG_VIDEOS_DIR";
  const auto skip_blanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      line.remove_prefix(1);
    }
  };
  skip_blanks();
  if (!line.starts_with(key)) {
    return std::nullopt;
  }
  line.remove_prefix(key.size());
  skip_blanks();
  if (!line.starts_with('=')) {
    return std::nullopt;
  }
  line.remove_prefix(1);
  skip_blanks();
  if (!line.starts_with('"')) {
    return std::nullopt;
  }
  line.remove_prefix(1);
  std::string value;
  if (line.starts_with("$HOME") && (line.size() == 5 || line[5] == '/' || line[5] == '"')) {
    value = home_folder;
    line.remove_prefix(5);
  } else if (!line.starts_with('/')) {
    return std::nullopt;
  }
  bool closed = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      closed = true;
      break;
    }
    if (line[i] == '\\' && i + 1 < line.size()) {
      ++i;
    }
    value += line[i];
  }
  if (!closed || value.empty()) {
    return std::nullopt;
  }
  return without_trailing_slashes(value);
}

// The folder the desktop's user-dirs.dirs names, read afresh each time as the desktop's own
// lookup does, so that a folder moved in the desktop's settings is followed at once; the last
// line for the key counts.
std::optional<std::string> configured(const std::string& home_folder) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::string dir =
      config != nullptr && *config == '/' ? std::string{config} : home_folder + "/.config";
  std::ifstream file(dir + "/user-dirs.dirs");
  std::optional<std::string> found;
  for (std::string line; std::getline(file, line);) {
    if (auto value = entry_value(line, home_folder)) {
      found = std::move(value);
    }
  }
  if (found) {
    return found;
  }
  // Like the desktop's lookup, a setting in the environment stands when the file has none.
  if (const char* value = std::getenv("XDG_VIDEOS_DIR"); value != nullptr && *value == '/') {
    return without_trailing_slashes(value);
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> movies_directory() {
  const auto folder = home();
  if (!folder) {
    return std::nullopt;
  }
  if (auto videos = configured(*folder)) {
    return videos;
  }
  return *folder + "/Videos";
}

} // namespace macsim::foundation
