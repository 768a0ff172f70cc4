#include "platform/common.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <boost/process.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "LaunchServices/open_tool.h"
#include "TCC/permission_store.h"
#include "testing/log_capture.h"
#include "core/logging.h"
#include "platform/macos/misc.h"
#include "platform/run_command.h"
#include "pthread/qos.h"

namespace fs = std::filesystem;
namespace bp = boost::process;
using ::testing::HasSubstr;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Collects log records through the test hook.
struct observed_t {
  test::log_capture_t capture;

  std::vector<std::pair<int, std::string>> take() {
    std::vector<std::pair<int, std::string>> out;
    for (auto& record : capture.take()) {
      out.emplace_back(record.severity, std::move(record.message));
    }
    return out;
  }
};

// Sets or unsets an environment variable for the scope of a test.
class scoped_env_t {
public:
  scoped_env_t(const char* name, const char* value) : name_{name} {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~scoped_env_t() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

private:
  const char* name_;
  std::optional<std::string> old_;
};

class temp_dir_t {
public:
  temp_dir_t() {
    path_ = fs::temp_directory_path() /
            ("tf_platform_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~temp_dir_t() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// Runs cmd with its output in a file and returns that output once the child has exited.
std::string run_and_read(const std::string& cmd, const bp::environment& env,
                         const fs::path& working_dir = {}) {
  FILE* out = std::tmpfile();
  std::error_code ec;
  auto child = platf::run_command(false, true, cmd, working_dir.string(), env, out, ec, nullptr);
  EXPECT_FALSE(ec) << ec.message();
  if (child.valid()) {
    child.wait();
  }
  std::string text;
  std::rewind(out);
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) {
    text.append(buffer, n);
  }
  std::fclose(out);
  return text;
}

// --- data folder -------------------------------------------------------------------------

TEST(platform_appdata, follows_home_or_the_account) {
  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  const fs::path account_home = pw->pw_dir;

  {
    scoped_env_t home{"HOME", "/some/where"};
    EXPECT_EQ(platf::appdata(), fs::path{"/some/where/.config/brindlow"});
    EXPECT_EQ(platf::get_xdg_restore_token_path(),
              fs::path{"/some/where/.config/brindlow/portal_token"});
  }
  {
    scoped_env_t home{"HOME", nullptr};
    EXPECT_EQ(platf::appdata(), account_home / ".config/brindlow");
  }
  {
    scoped_env_t home{"HOME", ""};
    EXPECT_EQ(platf::appdata(), account_home / ".config/brindlow");
  }
}

TEST(platform_directories, can_access_directory) {
  temp_dir_t dir;
  std::ofstream{dir.path() / "file"} << "x";
  EXPECT_TRUE(platf::can_access_directory(dir.path()));
  EXPECT_FALSE(platf::can_access_directory(dir.path() / "file"));
  EXPECT_FALSE(platf::can_access_directory(dir.path() / "missing"));
  EXPECT_FALSE(platf::can_access_directory(dir.path() / "file" / "below"));
}

TEST(platform_paths, executable_path_is_this_program) {
  auto path = platf::executable_path();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

// --- start-up check ------------------------------------------------------------------------

TEST(platform_init, denied_screen_capture_logs_two_errors) {
  observed_t observed;
  scoped_env_t version{"TALLOWFEN_MACSIM_OS_VERSION", nullptr};
  scoped_env_t permissions{macsim::tcc::environment_variable, "screen=denied"};
  EXPECT_EQ(platf::init(), nullptr);
  auto records = observed.take();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0],
            std::make_pair(error.severity, std::string{"No screen capture permission!"}));
  EXPECT_EQ(records[1].first, error.severity);
  EXPECT_EQ(records[1].second, "Please activate Kestrove in System Settings -> Privacy & Security "
                               "-> Screen & System Audio Recording");
}

TEST(platform_init, granted_or_old_system_allows_capture) {
  {
    scoped_env_t permissions{macsim::tcc::environment_variable, nullptr};
    EXPECT_NE(platf::init(), nullptr);
    EXPECT_TRUE(platf::is_screen_capture_allowed());
  }
  // Before 10.15 there was no permission to ask for.
  scoped_env_t version{"TALLOWFEN_MACSIM_OS_VERSION", "10.14.6"};
  scoped_env_t permissions{macsim::tcc::environment_variable, "screen=denied"};
  observed_t observed;
  EXPECT_NE(platf::init(), nullptr);
  EXPECT_TRUE(observed.take().empty());
}

// --- threads -------------------------------------------------------------------------------

TEST(platform_threads, priorities_map_to_service_classes) {
  // A thread of its own, so the test runner's thread keeps its scheduling.
  std::thread{[] {
    struct case_t {
      platf::thread_priority_e priority;
      qos_class_t expected;
    };
    const case_t cases[] = {
        {platf::thread_priority_e::utility, QOS_CLASS_UTILITY},
        {platf::thread_priority_e::standard, QOS_CLASS_DEFAULT},
        {platf::thread_priority_e::responsive, QOS_CLASS_USER_INITIATED},
        {platf::thread_priority_e::interactive, QOS_CLASS_USER_INTERACTIVE},
    };
    for (const auto& c : cases) {
      platf::adjust_thread_priority(c.priority);
      EXPECT_EQ(qos_class_self(), c.expected);
    }

    observed_t observed;
    platf::adjust_thread_priority(static_cast<platf::thread_priority_e>(4));
    EXPECT_EQ(qos_class_self(), QOS_CLASS_USER_INTERACTIVE);
    auto records = observed.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0],
              std::make_pair(error.severity, std::string{"Unknown thread priority: 4"}));
  }}.join();
}

TEST(platform_threads, names_are_cut_to_fit_and_kept_whole) {
  struct case_t {
    std::string name;
    std::string system_name;
  };
  const std::vector<case_t> cases{
      {"rtsp", "rtsp"},
      {"stream::videoBroadcast", "stream::videoBr"},
      {"exactly15bytes!", "exactly15bytes!"},
      // Fifteen bytes would end inside the two-byte "ä": the whole character goes.
      {"abcdefghijklmn\xC3\xA4xyz", "abcdefghijklmn"},
  };
  for (const auto& c : cases) {
    std::thread{[&] {
      platf::set_thread_name(c.name);
      char system_name[64] = {};
      ASSERT_EQ(pthread_getname_np(pthread_self(), system_name, sizeof system_name), 0);
      EXPECT_EQ(system_name, c.system_name);
      EXPECT_EQ(platf::thread_name(), c.name);
    }}.join();
  }
  EXPECT_EQ(platf::fit_thread_name("\xE2\x82\xAC\xE2\x82\xAC", 4), "\xE2\x82\xAC");
}

TEST(platform_threads, high_precision_timer_sleeps) {
  auto timer = platf::create_high_precision_timer();
  ASSERT_NE(timer, nullptr);
  EXPECT_TRUE(static_cast<bool>(*timer));
  auto start = std::chrono::steady_clock::now();
  timer->sleep_for(std::chrono::milliseconds{3});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds{3});
}

// --- child programs ------------------------------------------------------------------------

TEST(platform_run_command, output_file_gets_both_streams_and_stdin_is_empty) {
  auto out = run_and_read(R"(/bin/sh -c "echo to-out; echo to-err >&2; wc -c")",
                          boost::this_process::environment());
  EXPECT_THAT(out, HasSubstr("to-out\n"));
  EXPECT_THAT(out, HasSubstr("to-err\n"));
  // wc read the empty standard input.
  EXPECT_THAT(out, ::testing::EndsWith("0\n"));
}

TEST(platform_run_command, child_starts_clean) {
  // A descriptor the engine forgot to mark close-on-exec, and the signal state the engine
  // runs with: SIGINT/SIGTERM blocked and SIGPIPE ignored.
  // Numbered high so it cannot be mistaken for the folder descriptor of ls.
  int opened = ::open("/dev/null", O_RDONLY);
  int stray = ::fcntl(opened, F_DUPFD, 100);
  ::close(opened);
  ASSERT_GE(stray, 100);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  auto old_pipe = std::signal(SIGPIPE, SIG_IGN);

  auto fds = run_and_read("/bin/ls /proc/self/fd", boost::this_process::environment());
  auto status = run_and_read("/bin/grep -E ^Sig(Blk|Ign): /proc/self/status",
                             boost::this_process::environment());

  std::signal(SIGPIPE, old_pipe);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::close(stray);

  // ls sees 0, 1, 2 and the folder it is reading, nothing else.
  std::istringstream in{fds};
  std::vector<int> open_fds;
  for (int fd; in >> fd;) {
    open_fds.push_back(fd);
  }
  EXPECT_EQ(open_fds.size(), 4u) << fds;
  EXPECT_THAT(open_fds, ::testing::Not(::testing::Contains(stray)));
  EXPECT_THAT(status, HasSubstr("SigBlk:\t0000000000000000"));
  EXPECT_THAT(status, HasSubstr("SigIgn:\t0000000000000000"));
}

TEST(platform_run_command, environment_and_working_folder) {
  temp_dir_t dir;
  bp::environment env = boost::this_process::environment();
  env["TF_TEST_GREETING"] = "hello there";
  EXPECT_EQ(run_and_read("/usr/bin/printenv TF_TEST_GREETING", env), "hello there\n");
  EXPECT_EQ(run_and_read("/bin/pwd", env, dir.path()), dir.path().string() + "\n");
  EXPECT_EQ(run_and_read("/bin/pwd", env), fs::current_path().string() + "\n");
}

std::size_t open_descriptor_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator{"/proc/self/fd"}) {
    ++n;
  }
  return n;
}

TEST(platform_run_command, group_leader_and_no_output_file) {
  // The null-device descriptors opened for the child are closed again in the engine.
  auto before = open_descriptor_count();
  bp::group group;
  std::error_code ec;
  auto child = platf::run_command(false, true, "/bin/sleep 30", {},
                                  boost::this_process::environment(), nullptr, ec, &group);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_TRUE(child.valid());
  EXPECT_EQ(::getpgid(child.id()), child.id());
  EXPECT_NE(::getpgid(child.id()), ::getpgid(0));
  group.terminate();
  child.wait();
  EXPECT_FALSE(child.running());
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST(platform_run_command, start_errors_land_in_the_error_code) {
  temp_dir_t dir;
  for (const std::string& cmd :
       {std::string{"/no/such/program --flag"}, std::string{"tf-no-such-program-anywhere"}}) {
    SCOPED_TRACE(cmd);
    std::error_code ec;
    bp::child child;
    EXPECT_NO_THROW(child =
                        platf::run_command(false, true, cmd, {}, boost::this_process::environment(),
                                           nullptr, ec, nullptr));
    EXPECT_TRUE(ec);
    EXPECT_FALSE(child.valid());
  }
  std::error_code ec;
  auto child = platf::run_command(false, true, "/bin/true", (dir.path() / "missing").string(),
                                  boost::this_process::environment(), nullptr, ec, nullptr);
  EXPECT_TRUE(ec);
  EXPECT_FALSE(child.valid());
}

// --- opening URLs ----------------------------------------------------------------------------

TEST(platform_open_url, command_line_names_the_open_tool) {
  std::string tool = macsim::launch_services::open_tool_path();
  ASSERT_TRUE(fs::path{tool}.is_absolute());
  EXPECT_EQ(platf::open_url_command("https://localhost:47990/pin"),
            tool + " \"https://localhost:47990/pin\"");
}

TEST(platform_open_url, opens_through_the_desktop_opener) {
  temp_dir_t dir;
  auto seen = dir.path() / "seen";
  {
    std::ofstream script{dir.path() / "xdg-open"};
    script << "#!/bin/sh\nprintf '%s' \"$1\" > '" << seen.string() << ".tmp' && /bin/mv '"
           << seen.string() << ".tmp' '" << seen.string() << "'\n";
  }
  fs::permissions(dir.path() / "xdg-open", fs::perms::owner_all);
  scoped_env_t path{"PATH", dir.path().c_str()};

  observed_t observed;
  const std::string url = "https://localhost:47990/welcome?x=1&y=2";
  platf::open_url(url);
  auto records = observed.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], std::make_pair(info.severity, "Opened url [" + url + "]"));

  // The child runs on its own; give it generous time under sanitizers.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
  while (!fs::exists(seen) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  EXPECT_EQ(read_file(seen), url);
}

TEST(platform_open_url, tool_fails_without_an_opener) {
  bp::environment env = boost::this_process::environment();
  env["PATH"] = "/nonexistent";
  FILE* out = std::tmpfile();
  std::error_code ec;
  auto child = platf::run_command(false, true, platf::open_url_command("https://example.test/"), {},
                                  env, out, ec, nullptr);
  ASSERT_FALSE(ec) << ec.message();
  child.wait();
  EXPECT_NE(child.exit_code(), 0);
  std::fclose(out);
}

// --- dynamic libraries ---------------------------------------------------------------------

TEST(platform_dyn, handle_takes_the_first_library_that_loads) {
  observed_t observed;
  auto h = dyn::handle({"libtf-not-there.so.7", "libm.so.6"});
  EXPECT_NE(h, nullptr);
  EXPECT_TRUE(observed.take().empty());

  EXPECT_EQ(dyn::handle({"libtf-not-there.so.7", "libtf-gone.so.1"}), nullptr);
  auto records = observed.take();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, error.severity);
  EXPECT_EQ(records[0].second, "Couldn't find any of the following libraries: "
                               "[libtf-not-there.so.7, libtf-gone.so.1]");
}

TEST(platform_dyn, load_fills_every_slot_and_reports_missing_ones) {
  auto m = dyn::handle({"libm.so.6"});
  ASSERT_NE(m, nullptr);
  double (*cos_fn)(double) = nullptr;
  void (*missing_fn)() = nullptr;
  double (*sqrt_fn)(double) = nullptr;
  std::vector<std::tuple<dyn::apiproc*, const char*>> funcs{
      {reinterpret_cast<dyn::apiproc*>(&cos_fn), "cos"},
      {reinterpret_cast<dyn::apiproc*>(&missing_fn), "tf_no_such_function"},
      {reinterpret_cast<dyn::apiproc*>(&sqrt_fn), "sqrt"},
  };

  {
    observed_t observed;
    EXPECT_EQ(dyn::load(m, funcs), -1);
    auto records = observed.take();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(
        records[0],
        std::make_pair(error.severity, std::string{"Couldn't find function: tf_no_such_function"}));
  }
  ASSERT_NE(cos_fn, nullptr);
  ASSERT_NE(sqrt_fn, nullptr);
  EXPECT_EQ(missing_fn, nullptr);
  EXPECT_DOUBLE_EQ(cos_fn(0.0), 1.0);
  EXPECT_DOUBLE_EQ(sqrt_fn(81.0), 9.0);

  observed_t observed;
  EXPECT_EQ(dyn::load(m, funcs, false), 0);
  EXPECT_EQ(dyn::load(m, {}), 0);
  EXPECT_TRUE(observed.take().empty());

  auto z = dyn::handle({"libz.so.1"});
  ASSERT_NE(z, nullptr);
  const char* (*zlib_version)() = nullptr;
  EXPECT_EQ(dyn::load(z, {{reinterpret_cast<dyn::apiproc*>(&zlib_version), "zlibVersion"}}), 0);
  ASSERT_NE(zlib_version, nullptr);
  EXPECT_EQ(zlib_version()[0], '1');
}

} // namespace
