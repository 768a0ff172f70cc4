// A whole-file replace as the programs' state files see it: contents and exact rights, links
// planted at the file and beside it, failures that leave the old file, and a writer killed
// while it writes.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "atomic_file/atomic_file.h"
#include "child_process.h"

namespace fs = std::filesystem;

namespace {

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The folder's entries other than the ones named.
std::vector<std::string> others(const fs::path& folder, const std::vector<std::string>& named) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator{folder}) {
    const auto name = entry.path().filename().string();
    if (std::find(named.begin(), named.end(), name) == named.end()) {
      found.push_back(name);
    }
  }
  return found;
}

TEST(AtomicFile, WritesTheWholeFileWithTheRightsAskedForWhateverTheUmask) {
  test::temp_dir_t dir;
  const auto file = dir.path() / "state.json";
  const auto old_mask = ::umask(077);
  const struct {
    mode_t mode;
    std::string bytes;
  } cases[] = {{0600, "first"}, {0644, std::string(1 << 20, 'x')}, {0600, ""}};
  for (const auto& c : cases) {
    ASSERT_FALSE(atomic_file::replace(file, c.bytes, c.mode));
    EXPECT_EQ(test::read_text(file), c.bytes);
    EXPECT_EQ(mode_of(file), c.mode);
    EXPECT_EQ(atomic_file::mode_of(file, 0), c.mode);
  }
  ::umask(old_mask);
  EXPECT_EQ(others(dir.path(), {"state.json"}), std::vector<std::string>{});
  EXPECT_EQ(atomic_file::mode_of(dir.path() / "missing", 0640), 0640u);
}

TEST(AtomicFile, NeverWritesThroughAPlantedLink) {
  test::temp_dir_t dir;
  const auto target = dir.path() / "elsewhere";
  test::write_text(target, "theirs");
  ::chmod(target.c_str(), 0644);
  const auto file = dir.path() / "credentials.json";
  // Links at the names earlier writers used for their temporaries, and at the file itself.
  for (const char* name : {"credentials.json.part", "credentials.json.tmp", ".credentials.json.tmp"}) {
    fs::create_symlink(target, dir.path() / name);
  }
  fs::create_symlink(target, file);
  ASSERT_FALSE(atomic_file::replace(file, "ours", 0600));
  EXPECT_EQ(test::read_text(target), "theirs");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_EQ(test::read_text(file), "ours");
  EXPECT_EQ(mode_of(file), 0600u);
  // The link at the file was not a file of its own: its rights are no rights to keep.
  EXPECT_EQ(atomic_file::mode_of(dir.path() / "credentials.json.part", 0600), 0600u);
}

TEST(AtomicFile, AFailureLeavesTheOldFileAndNoTemporary) {
  test::temp_dir_t dir;
  // A folder where the file should be: the rename fails after the temporary was written.
  const auto taken = dir.path() / "taken";
  fs::create_directories(taken / "inside");
  EXPECT_TRUE(atomic_file::replace(taken, "bytes", 0600));
  EXPECT_TRUE(fs::is_directory(taken / "inside"));
  EXPECT_EQ(others(dir.path(), {"taken"}), std::vector<std::string>{});
  // A folder that is not there.
  EXPECT_TRUE(atomic_file::replace(dir.path() / "missing" / "file", "bytes", 0600) ==
              std::errc::no_such_file_or_directory);
  EXPECT_TRUE(atomic_file::replace(dir.path() / "", "bytes", 0600));
}

// A log opened in place: a file of its own is appended to, a link at its name, live or dangling,
// gives way to a file of ours and what it names keeps its bytes and rights.
TEST(AtomicFile, OpeningInPlaceNeverWritesThroughALink) {
  test::temp_dir_t dir;
  const auto target = dir.path() / "elsewhere";
  test::write_text(target, "theirs");
  ::chmod(target.c_str(), 0644);
  const auto write = [](int fd, const std::string& text) {
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  };
  const auto log = dir.path() / "app.log";
  test::write_text(log, "old\n");
  write(atomic_file::open_not_through_link(log, O_WRONLY | O_CREAT | O_APPEND, 0600), "new\n");
  EXPECT_EQ(test::read_text(log), "old\nnew\n");

  for (const auto& to : {target, dir.path() / "nowhere"}) {
    fs::remove(log);
    fs::create_symlink(to, log);
    write(atomic_file::open_not_through_link(log, O_WRONLY | O_CREAT | O_TRUNC, 0600), "ours");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log))) << to;
    EXPECT_EQ(test::read_text(log), "ours");
    EXPECT_EQ(mode_of(log), 0600u);
  }
  EXPECT_EQ(test::read_text(target), "theirs");
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "nowhere")));
}

// A writer killed at any moment leaves the old file or the new one, whole.
TEST(AtomicFile, AWriterKilledWhileWritingLeavesTheOldOrTheNewFileWhole) {
  test::temp_dir_t dir;
  const auto file = dir.path() / "settings.conf";
  const std::string a(8 << 20, 'a');
  const std::string b(8 << 20, 'b');
  ASSERT_FALSE(atomic_file::replace(file, a, 0644));
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        (void)atomic_file::replace(file, i % 2 == 0 ? b : a, 0644);
      }
    }
    ::usleep(static_cast<useconds_t>(30'000 + round * 17'000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto text = test::read_text(file);
    EXPECT_TRUE(text == a || text == b) << "round " << round << ": " << text.size() << " bytes";
  }
}

} // namespace
