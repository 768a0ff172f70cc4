// The engine as a process: commands, exit codes, log lines, signals and log rotation.

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>

#include "child_process.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace {
constexpr auto exit_timeout = 60s;

struct engine_run_t {
  test::temp_dir_t home;
  fs::path output = home.path() / "engine.out";
  fs::path appdata = home.path() / ".config" / "brindlow";

  // Options go before a command: everything after "--name" belongs to the command.
  test::child_process_t start(const std::vector<std::string>& args) {
    auto all = test::loopback_engine_args();
    all.insert(all.end(), args.begin(), args.end());
    return test::child_process_t{TF_ENGINE_PATH, all, {"HOME=" + home.path().string()}, output};
  }
};

bool has_line(const std::string& text, const std::string& pattern) {
  return std::regex_search(text, std::regex{pattern, std::regex::multiline});
}

const std::string stamp = R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]: )";
} // namespace

TEST(engine_process, version_logs_the_version_and_publisher_lines) {
  engine_run_t run;
  auto engine = run.start({"--version"});
  ASSERT_EQ(engine.wait(exit_timeout), 0);
  auto out = engine.output();
  EXPECT_TRUE(has_line(out, stamp + R"(Info: Kestrove version: 0\.2\.8 commit: \S+$)")) << out;
  EXPECT_TRUE(has_line(out, stamp + "Info: Package Publisher: Third Party Publisher$")) << out;
  EXPECT_TRUE(has_line(out, stamp + "Info: Publisher Website: $")) << out;
  EXPECT_TRUE(has_line(out, stamp + R"(Info: Get support: https?://\S+/support$)")) << out;
  // The same lines reach the log file in the app-data folder.
  auto log = test::read_text(run.appdata / "brindlow.log");
  EXPECT_TRUE(has_line(log, stamp + R"(Info: Kestrove version: 0\.2\.8)")) << log;
  EXPECT_EQ(out.find("Main thread: serving the main queue"), std::string::npos);
}

TEST(engine_process, help_prints_usage_and_exits_0) {
  engine_run_t run;
  auto engine = run.start({"--help"});
  ASSERT_EQ(engine.wait(exit_timeout), 0);
  auto out = engine.output();
  EXPECT_TRUE(has_line(out, "^Usage: " + std::string{TF_ENGINE_PATH})) << out;
  EXPECT_TRUE(has_line(out, R"(^    --creds username password \| set user credentials)")) << out;
}

TEST(engine_process, creds_without_two_arguments_prints_usage) {
  for (auto args : {std::vector<std::string>{"--creds", "alice"},
                    std::vector<std::string>{"--creds", "help", "secret"},
                    std::vector<std::string>{"--creds", "alice", "help"}}) {
    engine_run_t run;
    auto engine = run.start(args);
    ASSERT_EQ(engine.wait(exit_timeout), 0);
    EXPECT_TRUE(has_line(engine.output(), "^Usage: ")) << args[1];
  }
}

TEST(engine_process, unknown_command_lists_the_commands_and_exits_7) {
  engine_run_t run;
  auto engine = run.start({"--bogus"});
  ASSERT_EQ(engine.wait(exit_timeout), 7);
  auto out = engine.output();
  EXPECT_TRUE(has_line(out, stamp + "Fatal: Unknown command: bogus$")) << out;
  EXPECT_TRUE(has_line(out, stamp + "Info: Possible commands:$")) << out;
  auto creds = out.find("Info: \tcreds\n");
  auto help = out.find("Info: \thelp\n");
  auto version = out.find("Info: \tversion\n");
  ASSERT_NE(creds, std::string::npos) << out;
  ASSERT_NE(help, std::string::npos) << out;
  ASSERT_NE(version, std::string::npos) << out;
  EXPECT_LT(creds, help);
  EXPECT_LT(help, version);
}

TEST(engine_process, rejected_command_line_fails_with_a_message) {
  engine_run_t run;
  auto engine = run.start({"-x"});
  auto rc = engine.wait(exit_timeout);
  ASSERT_TRUE(rc);
  EXPECT_NE(*rc, 0);
  EXPECT_FALSE(engine.output().empty());
}

TEST(engine_process, runs_until_a_signal_and_exits_0) {
  for (auto [sig, line] : {std::pair{SIGTERM, "Terminate handler called"},
                           std::pair{SIGINT, "Interrupt handler called"}}) {
    engine_run_t run;
    auto engine = run.start({});
    ASSERT_TRUE(engine.wait_for_output("Main thread: serving the main queue until shutdown",
                                       exit_timeout))
      << engine.output();
    engine.signal(sig);
    ASSERT_EQ(engine.wait(exit_timeout), 0) << engine.output();
    EXPECT_TRUE(has_line(engine.output(), stamp + "Info: " + line + "$")) << engine.output();
  }
}

TEST(engine_process, log_file_is_rotated_keeping_five) {
  engine_run_t run;
  for (int i = 0; i < 7; ++i) {
    auto engine = run.start({"--version"});
    ASSERT_EQ(engine.wait(exit_timeout), 0);
  }
  for (int n = 1; n <= 5; ++n) {
    EXPECT_TRUE(fs::exists(run.appdata / ("brindlow.log." + std::to_string(n)))) << n;
  }
  EXPECT_FALSE(fs::exists(run.appdata / "brindlow.log.6"));
  // At debug level the log holds session connect data: only its owner may read it.
  EXPECT_EQ(fs::status(run.appdata / "brindlow.log").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
}
