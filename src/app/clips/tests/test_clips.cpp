// Clip folders and names, the player clips held for a run and the copy that keeps holes.

#include "clips/clips.h"
#include "clips/copy.h"
#include "clips/folders.h"
#include "clips/names.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ClipNames, SafeFileNames) {
  std::string accented;
  for (int i = 0; i < 200; ++i) {
    accented += "\xC3\xA9"; // é
  }
  std::string cut_in_trim = std::string(119, 'a') + " b"; // the 121st character goes first
  const struct {
    std::string title;
    std::string name;
  } cases[] = {
      {"a/b:c*?", "a-b-c--"},
      {"x\\y<z>\"|", "x-y-z---"},
      {". . .  ..", "Clip"},
      {"", "Clip"},
      {std::string(200, 'x'), std::string(120, 'x')},
      {accented, accented.substr(0, 240)},
      {cut_in_trim, std::string(119, 'a')},
      {"  .Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC. ", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC"},
      {"tab\there\x7f", "tab-here-"},
      {"c1\xC2\x85", "c1-"},          // U+0085, a control character
      {"bad\xFF" "byte", "bad-byte"}, // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clips::safe_file_name(c.title), c.name) << c.title;
  }
}

TEST(ClipNames, UniquePathsAreCreatedExclusively) {
  test::temp_dir_t dir;
  const auto old_mask = ::umask(022);
  spit(dir.path() / "Match.mp4", "kept");
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    auto made = clips::unique_path(dir.path(), "Match");
    ASSERT_TRUE(std::holds_alternative<clips::UniqueFile>(made)) << std::get<std::string>(made);
    auto& file = std::get<clips::UniqueFile>(made);
    ASSERT_EQ(::write(file.file.fd(), "new", 3), 3);
    names.push_back(file.path.filename().string());
    struct stat info {};
    ASSERT_EQ(::stat(file.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
  }
  ::umask(old_mask);
  EXPECT_EQ(names, (std::vector<std::string>{"Match (2).mp4", "Match (3).mp4"}));
  EXPECT_EQ(slurp(dir.path() / "Match.mp4"), "kept");

  // A dangling link is a name taken too: nothing is written through it.
  std::filesystem::create_symlink(dir.path() / "elsewhere.mp4", dir.path() / "Match (4).mp4");
  for (int n = 5; n <= 998; ++n) {
    spit(dir.path() / ("Match (" + std::to_string(n) + ").mp4"), "kept");
  }
  auto last = clips::unique_path(dir.path(), "Match");
  ASSERT_TRUE(std::holds_alternative<clips::UniqueFile>(last));
  EXPECT_EQ(std::get<clips::UniqueFile>(last).path.filename(), "Match (999).mp4");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere.mp4"));
  auto none = clips::unique_path(dir.path(), "Match");
  ASSERT_TRUE(std::holds_alternative<std::string>(none));
  EXPECT_EQ(std::get<std::string>(none), "999 clips with this name");
  EXPECT_EQ(slurp(dir.path() / "Match (998).mp4"), "kept");

  auto missing = clips::unique_path(dir.path() / "no-such-folder", "Match");
  ASSERT_TRUE(std::holds_alternative<std::string>(missing));
  EXPECT_EQ(std::get<std::string>(missing), "No such file or directory");
}

TEST(ClipFolders, SettingAndDefault) {
  const std::optional<std::filesystem::path> fallback{"/home/u/Videos/Kestrove"};
  const struct {
    std::string dir;
    std::optional<std::filesystem::path> fallback;
    std::string answer;
  } cases[] = {
      {"", fallback, "/home/u/Videos/Kestrove"},
      {"/srv/clips", std::nullopt, "/srv/clips"},
      {"Movies/Clips", fallback,
       "The clips folder isn't a full path. Choose it again in Rewind settings."},
      {"", std::nullopt,
       "This computer has no videos folder. Choose a folder for clips in Rewind settings."},
  };
  for (const auto& c : cases) {
    const auto folder = clips::clips_folder(c.dir, c.fallback);
    const auto text = std::holds_alternative<std::string>(folder)
                          ? std::get<std::string>(folder)
                          : std::get<std::filesystem::path>(folder).string();
    EXPECT_EQ(text, c.answer) << c.dir;
  }
}

// Each case is its own process, so GLib reads the folders set here.
TEST(ClipFolders, DefaultIsKestroveInTheXdgVideosFolder) {
  test::temp_dir_t dir;
  std::filesystem::create_directories(dir.path() / "config");
  spit(dir.path() / "config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  EXPECT_EQ(clips::videos_dir(), dir.path() / "Films" / "Kestrove");
}

TEST(ClipFolders, DefaultIsVideosInTheHomeFolderWithoutAnXdgSetting) {
  test::temp_dir_t dir;
  ::setenv("HOME", dir.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  EXPECT_EQ(clips::videos_dir(), dir.path() / "Videos" / "Kestrove");
}

TEST(PlayerClips, GetInsertAndDiscard) {
  test::temp_dir_t dir;
  clips::PlayerClips held(dir.path());
  const std::string a(32, 'a');
  const std::string b(32, 'b');
  EXPECT_EQ(std::get<std::string>(held.get(a)), "That clip is no longer here.");

  held.insert({a, "Desk", std::nullopt, 10, 1, 2});
  held.insert({a, "Desk", "Second", 20, 3, 4});
  held.insert({b, "Den", std::nullopt, 0, 0, 0});
  EXPECT_EQ(std::get<clips::PlayerClip>(held.get(a)),
            (clips::PlayerClip{a, "Desk", "Second", 20, 3, 4}));
  spit(clips::clip_path(dir.path(), a), "a");
  spit(clips::clip_path(dir.path(), b), "b");
  EXPECT_EQ(clips::clip_path(dir.path(), a), dir.path() / (a + ".mp4"));

  held.discard(a);
  held.discard(std::string(32, 'c'));
  EXPECT_EQ(std::get<std::string>(held.get(a)), "That clip is no longer here.");
  EXPECT_FALSE(std::filesystem::exists(clips::clip_path(dir.path(), a)));
  EXPECT_TRUE(std::holds_alternative<clips::PlayerClip>(held.get(b)));
  EXPECT_TRUE(std::filesystem::exists(clips::clip_path(dir.path(), b)));
}

TEST(ClipCopy, KeepsHolesAndReplacesTheTarget) {
  test::temp_dir_t dir;
  const auto from = dir.path() / "from.mp4";
  const auto to = dir.path() / "to.mp4";
  constexpr off_t size = (off_t{2} << 30) + 1;
  {
    const int fd = ::open(from.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
    ::close(fd);
  }
  spit(to, std::string(100, 'z'));
  ASSERT_EQ(clips::copy_clip_file(from, to), std::nullopt);

  struct stat info {};
  ASSERT_EQ(::stat(to.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, size);
  EXPECT_LT(info.st_blocks * 512, 16 << 20) << "the holes were written out";
  const int fd = ::open(to.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char part[8] = {};
  ASSERT_EQ(::pread(fd, part, 8, 0), 8);
  EXPECT_EQ(std::string(part, 8), std::string("head\0\0\0\0", 8));
  ASSERT_EQ(::pread(fd, part, 4, size - 4), 4);
  EXPECT_EQ(std::string(part, 4), "tail");
  ::close(fd);

  EXPECT_EQ(clips::copy_clip_file(dir.path() / "gone.mp4", dir.path() / "other.mp4"),
            "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "other.mp4"));
}

} // namespace
