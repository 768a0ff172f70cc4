// The app log: line format, filters and the size-capped file.

#include "logging/logging.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class AppLogFile : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/tf-applog-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    path = dir / "nested" / "Kestrove.log";
  }
  void TearDown() override {
    logging::reset();
    fs::remove_all(dir);
  }
  std::string open(std::size_t max = 40000) {
    logging::Settings settings;
    settings.to_stdout = false;
    settings.file_path = path.string();
    settings.max_file_bytes = max;
    settings.dropped_targets = {std::string{logging::platform_verifier_target}};
    return logging::configure(settings);
  }
  fs::path dir;
  fs::path path;
};

TEST(LogLine, FormatIsUtcWithTargetAndCapitalLevel) {
  // 2024-02-29 23:05:09 UTC
  const auto time = std::chrono::system_clock::from_time_t(1709247909);
  EXPECT_EQ(logging::format_line(time, "tallowfen_app_lib::host", logging::Level::warn, "x y"),
            "[2024-02-29][23:05:09][tallowfen_app_lib::host][WARN] x y");
  EXPECT_EQ(logging::format_line(time, "t", logging::Level::error, ""),
            "[2024-02-29][23:05:09][t][ERROR] ");
  EXPECT_EQ(logging::Logger{"host"}.target(), "tallowfen_app_lib::host");
}

TEST_F(AppLogFile, InfoAndAboveReachTheFileAndVerifierRecordsAreDropped) {
  ASSERT_EQ(open(), "");
  const logging::Logger log{"host"};
  log.debug("debug line");
  log.trace("trace line");
  log.info("info line");
  log.warn("warn line");
  logging::write(logging::Level::error, logging::platform_verifier_target, "verifier error");
  logging::write(logging::Level::warn,
                 std::string{logging::platform_verifier_target} + "::inner", "inner");
  // A target that only shares the beginning of the name is kept.
  logging::write(logging::Level::info, std::string{logging::platform_verifier_target} + "s",
                 "neighbour");
  const auto text = read_file(path);
  EXPECT_EQ(text.find("debug line"), std::string::npos);
  EXPECT_EQ(text.find("trace line"), std::string::npos);
  EXPECT_EQ(text.find("verifier error"), std::string::npos);
  EXPECT_EQ(text.find("inner"), std::string::npos);
  EXPECT_NE(text.find("][tallowfen_app_lib::host][INFO] info line\n"), std::string::npos);
  EXPECT_NE(text.find("][tallowfen_app_lib::host][WARN] warn line\n"), std::string::npos);
  EXPECT_NE(text.find("neighbour"), std::string::npos);
}

TEST_F(AppLogFile, FileIsBegunAfreshBeforeItWouldPassTheLimit) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream old(path, std::ios::binary);
    old << std::string(39990, '~');
  }
  ASSERT_EQ(open(), "");
  const logging::Logger log{"shell"};
  log.info("short"); // the 40-odd bytes of this line would pass 40,000
  const auto text = read_file(path);
  EXPECT_EQ(text.find('~'), std::string::npos);
  EXPECT_NE(text.find("[INFO] short\n"), std::string::npos);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path.parent_path())) {
    ++files;
  }
  EXPECT_EQ(files, 1u);

  // Lines accumulate up to the limit, and the file never passes it.
  for (int i = 0; i < 2000; ++i) {
    log.info("line " + std::to_string(i));
    ASSERT_LE(fs::file_size(path), 40000u);
  }
}

// A link planted at the log's name: the file it names keeps its bytes and rights, and the log
// goes to a file of its own.
TEST_F(AppLogFile, ALinkAtTheLogsNameIsNeverWrittenThrough) {
  fs::create_directories(path.parent_path());
  const auto target = dir / "someone-elses";
  std::ofstream(target) << "theirs";
  const auto rights = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
  fs::permissions(target, rights, fs::perm_options::replace);
  fs::create_symlink(target, path);
  ASSERT_EQ(open(), "");
  logging::Logger{"m"}.info("ours");
  EXPECT_EQ(read_file(target), "theirs");
  EXPECT_EQ(fs::status(target).permissions(), rights);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  EXPECT_NE(read_file(path).find("[INFO] ours\n"), std::string::npos);
}

TEST_F(AppLogFile, ExactFitIsKeptAndAnOversizedRecordIsCut) {
  ASSERT_EQ(open(200), "");
  const logging::Logger log{"m"};
  const std::string head = logging::format_line({}, log.target(), logging::Level::info, "");
  log.info(std::string(100 - head.size() - 1, '~'));
  log.info(std::string(100 - head.size() - 1, '^')); // exactly 200 bytes now
  EXPECT_EQ(fs::file_size(path), 200u);
  log.info(std::string(1000, 'c'));
  const auto text = read_file(path);
  EXPECT_EQ(text.size(), 200u);
  EXPECT_EQ(text.find('~'), std::string::npos);
  EXPECT_EQ(text.find('^'), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(AppLogFile, NothingIsWrittenBeforeConfiguration) {
  logging::Logger{"host"}.error("too early");
  ASSERT_EQ(open(), "");
  logging::Logger{"host"}.info("now");
  const auto text = read_file(path);
  EXPECT_EQ(text.find("too early"), std::string::npos);
  EXPECT_NE(text.find("now"), std::string::npos);
}

TEST_F(AppLogFile, UnusableFolderIsReported) {
  fs::create_directories(dir);
  std::ofstream(dir / "nested") << "a file where the folder should be";
  EXPECT_NE(open(), "");
}

} // namespace

namespace {

// The app's task threads go on logging while the process exits and destroys its statics: the
// name a static logger writes under must still be there.
TEST(LoggerAtExit, AThreadLoggingThroughTheExitStillHasItsLoggersName) {
  EXPECT_EXIT(
      {
        // A freed name can also leave the sanitizers' report and their leak check waiting on
        // each other: the alarm turns that into a failure.
        ::alarm(30);
        static const logging::Logger late{"a_module_with_a_long_name"};
        logging::Settings settings;
        settings.to_stdout = false;
        settings.file_path = "/dev/null";
        settings.max_file_bytes = 0;
        if (!logging::configure(settings).empty()) {
          std::_Exit(2);
        }
        late.info("before the exit");
        std::thread([] {
          for (;;) {
            late.info("during the exit");
          }
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

} // namespace
