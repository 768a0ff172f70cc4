#include "core/file_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "testing/log_capture.h"
#include "core/logging.h"

namespace fs = std::filesystem;

namespace {

class file_helpers : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tf_file_handler_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

} // namespace

TEST_F(file_helpers, parent_directory_strips_trailing_slashes_first) {
  struct case_t {
    const char* path;
    const char* parent;
  };
  const case_t cases[] = {
      {"/a/b/", "/a"}, {"/a/b", "/a"}, {"/a/b///", "/a"}, {"a/b/c", "a/b"},
      {"name", ""},    {"/", ""},      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_handler::get_parent_directory(c.path), c.parent) << c.path;
  }
}

TEST_F(file_helpers, make_directory_creates_missing_parents) {
  const auto nested = path("x/y/z");
  EXPECT_TRUE(file_handler::make_directory(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(file_handler::make_directory(nested)); // already there
}

TEST_F(file_helpers, make_directory_accepts_an_existing_file) {
  const auto file = path("plain");
  std::ofstream{file} << "x";
  EXPECT_TRUE(file_handler::make_directory(file));
  EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(file_helpers, make_directory_reports_failure) {
  const auto file = path("plain");
  std::ofstream{file} << "x";
  // A folder cannot be made below a regular file.
  EXPECT_FALSE(file_handler::make_directory(file + "/sub"));
}

TEST_F(file_helpers, write_then_read_keeps_every_byte) {
  const std::string content{"line\r\n\0\xff end", 12};
  const auto file = path("data.bin");
  EXPECT_EQ(file_handler::write_file(file, content), 0);
  EXPECT_EQ(file_handler::read_file(file), content);

  // Rewriting truncates.
  EXPECT_EQ(file_handler::write_file(file, "ab"), 0);
  EXPECT_EQ(file_handler::read_file(file), "ab");
  EXPECT_EQ(file_handler::write_file(file, ""), 0);
  EXPECT_EQ(fs::file_size(file), 0u);
}

TEST_F(file_helpers, read_of_a_missing_file_is_empty_and_logged_at_debug) {
  test::log_capture_t log;
  const auto missing = path("missing.json");
  const auto content = file_handler::read_file(missing);
  log.stop();
  const auto records = log.snapshot();

  EXPECT_EQ(content, "");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].severity, debug.severity);
  EXPECT_EQ(records[0].message, "Missing file: " + missing);
}

TEST_F(file_helpers, read_of_a_folder_is_empty) {
  EXPECT_EQ(file_handler::read_file(dir_.string()), "");
}

TEST_F(file_helpers, write_reports_a_file_it_cannot_open) {
  EXPECT_EQ(file_handler::write_file(path("no/such/folder/file"), "x"), -1);
  EXPECT_EQ(file_handler::write_file(dir_.string(), "x"), -1);
}

TEST_F(file_helpers, write_reports_content_that_did_not_reach_the_file) {
  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "/dev/full is not available";
  }
  // Opens fine, but every write fails as on a full disk.
  EXPECT_EQ(file_handler::write_file("/dev/full", std::string(100000, 'x')), -1);
}

TEST_F(file_helpers, atomic_write_replaces_the_file_with_the_asked_rights) {
  auto file = path("state.json");
  ASSERT_EQ(file_handler::write_file(file, "old"), 0);
  fs::permissions(file, fs::perms::all);
  // A stale temporary of the old name, with wide rights, is neither reused nor touched.
  ASSERT_EQ(file_handler::write_file(file + ".part", "stale"), 0);
  fs::permissions(file + ".part", fs::perms::all);

  auto old_mask = ::umask(0);
  auto failure = file_handler::write_file_atomic(file, "new content", 0600);
  ::umask(old_mask);

  EXPECT_EQ(failure, "");
  EXPECT_EQ(file_handler::read_file(file), "new content");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(file_handler::read_file(file + ".part"), "stale");
}

TEST_F(file_helpers, failed_atomic_write_keeps_the_old_file) {
  auto file = path("state.json");
  // A folder in the file's place cannot be replaced by a rename.
  fs::create_directories(file + "/inside");
  EXPECT_NE(file_handler::write_file_atomic(file, "new"), "");
  EXPECT_TRUE(fs::is_directory(file + "/inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator{path("")}, fs::directory_iterator{}), 1);
  EXPECT_NE(file_handler::write_file_atomic(path("no/such/folder/file"), "x"), "");
}

// Links planted at the file or at any name an earlier writer used for its temporary: the file
// named by the link keeps its bytes and rights, the engine's file becomes a file of its own.
TEST_F(file_helpers, atomic_writes_never_follow_a_planted_link) {
  const auto target = path("someone-elses");
  const struct {
    const char* name;
    std::string (*write)(const std::string& file);
    fs::perms rights;
  } cases[] = {
      {"write_file_atomic",
       [](const std::string& file) { return file_handler::write_file_atomic(file, "ours", 0600); },
       fs::perms::owner_read | fs::perms::owner_write},
      {"replace_file",
       [](const std::string& file) { return file_handler::replace_file(file, "ours", 0640); },
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(file_handler::write_file(target, "theirs"), 0);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
    const auto file = path(std::string{c.name} + ".json");
    for (const auto& name : {file, file + ".part", file + ".tmp"}) {
      fs::create_symlink(target, name);
    }
    EXPECT_EQ(c.write(file), "");
    EXPECT_EQ(file_handler::read_file(target), "theirs");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    EXPECT_EQ(file_handler::read_file(file), "ours");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, c.rights);
  }
  // replace_file keeps the rights of the file it replaces.
  const auto kept = path("kept.conf");
  ASSERT_EQ(file_handler::write_file(kept, "a"), 0);
  fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,
                  fs::perm_options::replace);
  EXPECT_EQ(file_handler::replace_file(kept, "b", 0600), "");
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
}
