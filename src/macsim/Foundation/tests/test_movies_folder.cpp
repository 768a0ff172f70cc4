// The Movies folder is the desktop's videos folder as the desktop's own `xdg-user-dir VIDEOS`
// finds it, read on every call, so a program follows a folder moved while it runs; where the
// desktop names none, "Videos" in the home folder (the desktop's tool would answer the home
// folder itself).
#include "Foundation/NSMoviesFolder.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"

namespace fs = std::filesystem;

namespace {

struct environment_t {
  explicit environment_t(const test::temp_dir_t& dir) {
    ::setenv("HOME", (dir.path() / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    ::unsetenv("XDG_VIDEOS_DIR");
  }
  ~environment_t() {
    ::unsetenv("XDG_VIDEOS_DIR");
    ::unsetenv("XDG_CONFIG_HOME");
  }
};

std::string desktop_answer() {
  std::string out = test::shell_output("xdg-user-dir VIDEOS");
  while (!out.empty() && (out.back() == '\n' || out.back() == '/')) out.pop_back();
  return out;
}

} // namespace

TEST(MoviesFolder, IsTheDesktopsVideosFolderReadAfreshEachTime) {
  test::temp_dir_t dir;
  environment_t env(dir);
  const std::string home = (dir.path() / "home").string();
  const fs::path dirs = dir.path() / "config" / "user-dirs.dirs";
  const struct {
    const char* what;
    std::string file; // empty: no user-dirs.dirs
    std::optional<std::string> environment;
    std::string folder;
  } cases[] = {
      {"under the home folder", "XDG_VIDEOS_DIR=\"$HOME/Films\"\n", std::nullopt, home + "/Films"},
      {"as the desktop writes it",
       "# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_VIDEOS_DIR=\"$HOME/Vid\\\"eos\"\n",
       std::nullopt, home + "/Vid\"eos"},
      {"an absolute folder, the last line counting",
       "XDG_VIDEOS_DIR=\"/srv/old\"\nXDG_VIDEOS_DIR=\"/srv/films/\"\n", std::nullopt, "/srv/films"},
      {"turned off: the home folder", "XDG_VIDEOS_DIR=\"$HOME/\"\n", std::nullopt, home},
      {"the file before the environment", "XDG_VIDEOS_DIR=\"$HOME/Films\"\n", "/elsewhere", home + "/Films"},
      {"the environment without the file", "", "/elsewhere", "/elsewhere"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir.path() / "config");
    if (!c.file.empty()) test::write_text(dirs, c.file);
    if (c.environment) ::setenv("XDG_VIDEOS_DIR", c.environment->c_str(), 1);
    else ::unsetenv("XDG_VIDEOS_DIR");
    EXPECT_EQ(macsim::foundation::movies_directory(), c.folder) << c.what;
    EXPECT_EQ(desktop_answer(), c.folder) << c.what << ": the desktop's own tool disagrees";
  }
}

TEST(MoviesFolder, IsVideosInTheHomeFolderWhereTheDesktopNamesNone) {
  test::temp_dir_t dir;
  environment_t env(dir);
  const std::string home = (dir.path() / "home").string();
  EXPECT_EQ(macsim::foundation::movies_directory(), home + "/Videos");
  // A file without the key, or with a value the desktop never writes, names none either.
  for (const char* file : {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", "XDG_VIDEOS_DIR=\"Films\"\n",
                           "XDG_VIDEOS_DIR=\"$HOME/Films\n", "XDG_VIDEOS_DIR=$HOME/Films\n"}) {
    test::write_text(dir.path() / "config" / "user-dirs.dirs", file);
    EXPECT_EQ(macsim::foundation::movies_directory(), home + "/Videos") << file;
  }
  // Without XDG_CONFIG_HOME the file is in the home's .config.
  ::unsetenv("XDG_CONFIG_HOME");
  test::write_text(dir.path() / "home" / ".config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Clips\"\n");
  EXPECT_EQ(macsim::foundation::movies_directory(), home + "/Clips");
}
