// The command line and the configuration file on disk: config::parse over real files in a
// private folder, and options persisted back into the file.
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config/config.h"
#include "config/tests/test_config_support.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  return {std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
}

void write_all(const fs::path& path, std::string_view text) {
  std::ofstream out{path, std::ios::binary | std::ios::trunc};
  out << text;
}

// Owns an argv for config::parse; the strings outlive the call, as main's do.
struct command_line_t {
  explicit command_line_t(std::vector<std::string> args) : strings{std::move(args)} {
    strings.insert(strings.begin(), "tallowfen-engine");
    for (auto& s : strings) {
      pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings.size()); }
  char** argv() { return pointers.data(); }

  std::vector<std::string> strings;
  std::vector<char*> pointers;
};

class ConfigParse : public ::testing::Test {
protected:
  void SetUp() override {
    config_test::reset_records();
    folder = fs::temp_directory_path() /
             ("tf-config-parse-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    conf = folder / "engine.conf";
  }
  void TearDown() override {
    config_test::reset_records();
    std::error_code ec;
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(folder, ec);
  }

  // Runs config::parse and keeps what it wrote to standard error.
  int parse(std::vector<std::string> args) {
    cmd = std::make_unique<command_line_t>(std::move(args));
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int rc = config::parse(cmd->argc(), cmd->argv());
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return rc;
  }

  fs::path folder;
  fs::path conf;
  std::unique_ptr<command_line_t> cmd;
  std::string out;
  std::string err;
};

TEST_F(ConfigParse, FileAndCommandLinePrecedence) {
  write_all(conf, "# engine settings\nport = 48000 # base\nport = 49000\nqp = 20\r\n"
                  "audio_exclude_apps = [a.exe,\n  b.exe]  # trailing comment\n");
  ASSERT_EQ(parse({conf.string(), "qp=30", "fec_percentage = 50", "qp = 31"}), 0) << err;

  EXPECT_EQ(config::brindlow.config_file, conf.string());
  EXPECT_EQ(config::brindlow.port, 48000); // first in the file
  EXPECT_EQ(config::video.qp, 31);         // last on the command line
  EXPECT_EQ(config::stream.fec_percentage, 50);
  EXPECT_EQ(config::audio.audio_exclude_apps, (std::vector<std::string>{"a.exe", "b.exe"}));
  EXPECT_EQ(config::modified_config_settings["qp"], "31");
  EXPECT_EQ(config::modified_config_settings["port"], "48000");
  EXPECT_TRUE(err.empty()) << err;
}

TEST_F(ConfigParse, MissingFileIsCreatedEmptyAndDefaultsApply) {
  ASSERT_FALSE(fs::exists(conf));
  ASSERT_EQ(parse({conf.string()}), 0) << err;
  EXPECT_TRUE(fs::exists(conf));
  EXPECT_EQ(fs::file_size(conf), 0u);
  EXPECT_EQ(config::brindlow.port, 47989);
  EXPECT_EQ(config::brindlow.credentials_file, config::nvhttp.file_state);
  EXPECT_TRUE(fs::is_directory(config_test::appdata()));
}

TEST_F(ConfigParse, Commands) {
  ASSERT_EQ(parse({conf.string(), "-1", "--creds", "alice", "secret=1", "-0"}), 0) << err;
  EXPECT_EQ(config::brindlow.cmd.name, "creds");
  ASSERT_EQ(config::brindlow.cmd.argc, 3);
  EXPECT_STREQ(config::brindlow.cmd.argv[0], "alice");
  EXPECT_STREQ(config::brindlow.cmd.argv[1], "secret=1");
  EXPECT_STREQ(config::brindlow.cmd.argv[2], "-0");
  // Nothing after the command is parsed as an option or a flag.
  EXPECT_EQ(config::brindlow.flags.to_ulong(), 0b0010u);
  EXPECT_FALSE(config::modified_config_settings.contains(std::string_view{"secret"}));

  config_test::reset_records();
  ASSERT_EQ(parse({conf.string(), "--version"}), 0);
  EXPECT_EQ(config::brindlow.cmd.name, "version");
  EXPECT_EQ(config::brindlow.cmd.argc, 0);

  config_test::reset_records();
  EXPECT_EQ(parse({"qp=3", "--help", "qp=4"}), 1);
  EXPECT_NE(out.find("Usage: tallowfen-engine"), std::string::npos);
  EXPECT_TRUE(err.empty());
}

TEST_F(ConfigParse, FlagsToggle) {
  ASSERT_EQ(parse({conf.string(), "-00", "-1", "-2p"}), 0);
  EXPECT_EQ(config::brindlow.flags.to_ulong(), 0b1110u);

  // "upnp" in the file and "-p" on the command line cancel out.
  config_test::reset_records();
  write_all(conf, "upnp = on\n");
  ASSERT_EQ(parse({conf.string(), "-p"}), 0);
  EXPECT_FALSE(config::brindlow.flags.test(config::flag::upnp));
}

TEST_F(ConfigParse, RejectedCommandLinesSayWhyOnStandardError) {
  struct rejected_t {
    std::vector<std::string> args;
    const char* reason;
  };
  const rejected_t cases[] = {
      {{"-0x"}, "Unrecognized flag: [x]"},
      {{"=5"}, "Invalid option [=5]"},
      {{"port="}, "Invalid option [port=]"},
      {{"port= # none"}, "Invalid option [port= # none]"},
  };
  for (const auto& c : cases) {
    config_test::reset_records();
    auto args = c.args;
    args.insert(args.begin(), conf.string());
    EXPECT_EQ(parse(args), -1) << c.reason;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    EXPECT_NE(out.find("Usage: "), std::string::npos);
  }
}

TEST_F(ConfigParse, FileSystemErrorsRejectTheConfiguration) {
  // The configuration file cannot be created.
  EXPECT_EQ(parse({(folder / "no" / "such" / "dir" / "x.conf").string()}), -1);
  EXPECT_NE(err.find("Couldn't create the configuration file"), std::string::npos) << err;

  // A path option whose folder cannot be made: a file stands where the folder should be.
  config_test::reset_records();
  write_all(folder / "blocker", "");
  write_all(conf, "log_path = " + (folder / "blocker" / "logs" / "engine.log").string() + "\n");
  EXPECT_EQ(parse({conf.string()}), -1);
  EXPECT_FALSE(err.empty());
}

TEST_F(ConfigParse, AppsFileComesFromTheTemplate) {
  auto apps = folder / "apps" / "apps.json";
  write_all(conf, "file_apps = " + apps.string() + "\n");
  ASSERT_EQ(parse({conf.string()}), 0) << err;
  ASSERT_TRUE(fs::exists(apps));
  EXPECT_EQ(read_all(apps), read_all("../Resources/assets/apps.json"));
  auto perms = fs::status(apps).permissions();
  EXPECT_NE(perms & fs::perms::owner_read, fs::perms::none);
  EXPECT_NE(perms & fs::perms::owner_write, fs::perms::none);

  // An existing apps file is left alone.
  write_all(apps, "{\"env\": {}, \"apps\": []}");
  config_test::reset_records();
  ASSERT_EQ(parse({conf.string()}), 0) << err;
  EXPECT_EQ(read_all(apps), "{\"env\": {}, \"apps\": []}");

  // Without the template the configuration is rejected, with the reason.
  config_test::reset_records();
  auto cwd = fs::current_path();
  fs::current_path(folder);
  write_all(conf, "file_apps = " + (folder / "apps" / "other.json").string() + "\n");
  int rc = parse({conf.string()});
  fs::current_path(cwd);
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("apps.json"), std::string::npos) << err;
}

TEST_F(ConfigParse, PersistRewritesOneOptionInTheFile) {
  write_all(conf,
            "# settings\r\nhosting_enabled = true\r\nport = 48000\r\nhosting_enabled = x\r\n");
  ASSERT_EQ(parse({conf.string()}), 0);

  EXPECT_TRUE(config::persist_config_option("hosting_enabled", "false"));
  EXPECT_TRUE(config::persist_config_option("share_default_source", "display:1"));
  EXPECT_EQ(read_all(conf), "# settings\r\nhosting_enabled = false\r\nport = 48000\r\n"
                            "share_default_source = display:1\n");

  // The records are the caller's business.
  EXPECT_TRUE(config::webrtc.hosting_enabled);

  // What was written reads back as written.
  auto vars = config::parse_config(read_all(conf));
  EXPECT_EQ(vars["share_default_source"], "display:1");
}

// An engine killed while it saves a setting leaves the file as it was before or after, whole:
// never cut, which would lose every other setting in it. The saver is a child process that
// saves without end; SIGKILL reaches it as soon as its write has begun (the file changed size,
// or a new name showed in its folder).
TEST_F(ConfigParse, AKillWhileSavingLeavesTheOldOrTheNewFileWhole) {
  // Long notes: the file takes a while to write, and little to parse.
  std::string many;
  for (int i = 0; i < 16; ++i) {
    many += "# " + std::string(256 << 10, static_cast<char>('a' + i % 26)) + "\n";
  }
  const std::string before = many + "coach_mode = point\n";
  const std::string after = many + "coach_mode = off\n";
  write_all(conf, before);
  ASSERT_EQ(parse({conf.string()}), 0);
  const auto entries = [&] {
    return std::distance(fs::directory_iterator{folder}, fs::directory_iterator{});
  };
  const auto settled = entries();
  for (int round = 0; round < 3; ++round) {
    const auto size = fs::file_size(conf);
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
      for (int i = 0;; ++i) {
        config::persist_config_option("coach_mode", (i + round) % 2 == 0 ? "off" : "point");
      }
    }
    bool writing = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds{20};
         !writing && std::chrono::steady_clock::now() < end;) {
      struct stat st {};
      writing = (::stat(conf.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) != size) ||
                entries() != settled;
    }
    ::kill(saver, SIGKILL);
    int status = 0;
    ::waitpid(saver, &status, 0);
    EXPECT_TRUE(writing) << "round " << round;
    const auto text = read_all(conf);
    EXPECT_TRUE(text == before || text == after)
        << "round " << round << ": " << text.size() << " bytes of " << before.size();
  }
}

// A link planted at the file is replaced, not written through.
TEST_F(ConfigParse, PersistNeverWritesThroughALink) {
  const auto target = folder / "elsewhere.conf";
  write_all(target, "port = 48000\n");
  write_all(conf, "port = 48000\n");
  ASSERT_EQ(parse({conf.string()}), 0);
  fs::remove(conf);
  fs::create_symlink(target, conf);
  EXPECT_TRUE(config::persist_config_option("coach_mode", "point"));
  EXPECT_EQ(read_all(target), "port = 48000\n");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(conf)));
  EXPECT_EQ(read_all(conf), "port = 48000\ncoach_mode = point\n");
}

TEST_F(ConfigParse, PersistRefusesValuesThatWouldAddOptions) {
  write_all(conf, "port = 48000\n");
  ASSERT_EQ(parse({conf.string()}), 0);

  config_test::log_capture_t log;
  EXPECT_FALSE(config::persist_config_option("share_default_source", "x\nport = 1"));
  EXPECT_FALSE(config::persist_config_option("share_default_source", "[x"));
  EXPECT_EQ(read_all(conf), "port = 48000\n");
  EXPECT_EQ(log.count_severity(error.severity), 2);
}

TEST_F(ConfigParse, PersistWhenTheFileIsGone) {
  ASSERT_EQ(parse({conf.string()}), 0);
  fs::remove(conf);
  EXPECT_TRUE(config::persist_config_option("coach_mode", "point"));
  EXPECT_EQ(read_all(conf), "coach_mode = point\n");
}

TEST_F(ConfigParse, PersistReportsAFileItCannotWrite) {
  ASSERT_EQ(parse({conf.string()}), 0);
  config::brindlow.config_file = (folder / "gone" / "engine.conf").string();
  {
    config_test::log_capture_t log;
    EXPECT_FALSE(config::persist_config_option("coach_mode", "off"));
    EXPECT_EQ(log.count(warning.severity, "Failed to save config option 'coach_mode'"), 1);
    EXPECT_FALSE(fs::exists(folder / "gone"));
  }

  if (::geteuid() == 0) {
    GTEST_SKIP() << "file permissions do not stop root";
  }
  config::brindlow.config_file = conf.string();
  write_all(conf, "coach_mode = point\n");
  fs::permissions(conf, fs::perms::owner_read);
  config_test::log_capture_t log;
  EXPECT_FALSE(config::persist_config_option("coach_mode", "off"));
  EXPECT_EQ(log.count(warning.severity, "Failed to save config option 'coach_mode'"), 1);
  EXPECT_EQ(read_all(conf), "coach_mode = point\n");
}

TEST_F(ConfigParse, PersistNeverReplacesWhatItCannotRead) {
  // A folder stands in place of the file.
  ASSERT_EQ(parse({conf.string()}), 0);
  fs::remove(conf);
  fs::create_directory(conf);
  config_test::log_capture_t log;
  EXPECT_FALSE(config::persist_config_option("coach_mode", "point"));
  EXPECT_TRUE(fs::is_directory(conf));
  EXPECT_EQ(log.count(warning.severity, "Failed to save config option 'coach_mode'"), 1);
}

TEST_F(ConfigParse, ConcurrentPersistsLoseNothing) {
  ASSERT_EQ(parse({conf.string()}), 0);
  constexpr int threads = 4;
  constexpr int per_thread = 25;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t] {
      for (int i = 0; i < per_thread; ++i) {
        config::persist_config_option("option_" + std::to_string(t) + "_" + std::to_string(i),
                                      std::to_string(i));
      }
    });
  }
  for (auto& w : workers) {
    w.join();
  }
  auto vars = config::parse_config(read_all(conf));
  EXPECT_EQ(vars.size(), static_cast<std::size_t>(threads * per_thread));
  EXPECT_EQ(vars["option_3_24"], "24");
}

} // namespace
