// Owner detection, the process watch, process groups and the supervisor routine, against
// real child processes.

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "system/tests/host_test_support.h"
#include "system/host.h"
#include "system/macos/supervision.h"

using namespace std::literals;
namespace fs = std::filesystem;
using platf::macos::restart_kind_e;

namespace {

constexpr auto bound = 30s;

// A child that waits to be signalled, optionally in a process group of its own.
pid_t spawn_sleeper(bool own_group) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (own_group) {
      ::setpgid(0, 0);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (;;) {
      ::pause();
    }
  }
  if (own_group) {
    ::setpgid(pid, pid); // either side may win the race; both ask for the same group
  }
  return pid;
}

// The exit status of a child (code, or 128 + signal), waiting at most the bound.
std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds limit = bound) {
  int status = 0;
  bool done = host_test::wait_until(
      [&] {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid;
      },
      limit, 10ms);
  if (!done) {
    return std::nullopt;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string read_text(const fs::path& path) {
  std::ifstream in{path};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

} // namespace

TEST(host_supervision, parse_supervisor_accepts_only_the_parents_exact_id) {
  struct case_t {
    const char* text;
    pid_t parent;
    std::optional<pid_t> expected;
  };
  const case_t cases[] = {
      {nullptr, 4242, std::nullopt}, {"4242", 4242, 4242},
      {"4243", 4242, std::nullopt},  {"4242x", 4242, std::nullopt},
      {"", 4242, std::nullopt},      {" 4242", 4242, std::nullopt},
      {"-4242", 4242, std::nullopt}, {"1", 1, std::nullopt},
      {"0", 0, std::nullopt},        {"99999999999999999999", 4242, std::nullopt},
  };
  for (auto& c : cases) {
    EXPECT_EQ(platf::macos::parse_supervisor(c.text, c.parent), c.expected)
        << (c.text ? c.text : "(absent)") << " / " << c.parent;
  }
}

TEST(host_supervision, enclosing_app_is_the_bundles_main_executable) {
  struct case_t {
    std::string_view own;
    std::string_view parent;
    bool expected;
  };
  const case_t cases[] = {
      {"/Applications/Kestrove.app/Contents/Helpers/tallowfen-engine",
       "/Applications/Kestrove.app/Contents/MacOS/Kestrove", true},
      // A name with another slash after Contents/MacOS/ is not the main executable.
      {"/Applications/Kestrove.app/Contents/Helpers/tallowfen-engine",
       "/Applications/Kestrove.app/Contents/MacOS/sub/Kestrove", false},
      {"/Applications/Kestrove.app/Contents/Helpers/tallowfen-engine",
       "/Applications/Kestrove.app/Contents/MacOS/", false},
      {"/Applications/Kestrove.app/Contents/Helpers/tallowfen-engine",
       "/Applications/Other.app/Contents/MacOS/Kestrove", false},
      // Without the Helpers folder nobody is the enclosing app.
      {"/usr/local/bin/tallowfen-engine", "/Applications/Kestrove.app/Contents/MacOS/Kestrove",
       false},
      // The Helpers folder must not start the path: the bundle path would be empty.
      {"/Contents/Helpers/tallowfen-engine", "/Contents/MacOS/Kestrove", false},
      {"/Contents/Helpers/", "/Contents/MacOS/x", false},
      // The last occurrence decides.
      {"/a/Contents/Helpers/b/Contents/Helpers/engine", "/a/Contents/Helpers/b/Contents/MacOS/app",
       true},
      {"/b/Contents/Helpers/e", "/b/Contents/MacOS/app", true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(platf::macos::is_enclosing_app(c.own, c.parent), c.expected)
        << c.own << " <- " << c.parent;
  }
}

TEST(host_supervision, restart_kind_prefers_the_supervisor_that_owns_us) {
  EXPECT_EQ(platf::macos::restart_kind(false, false), restart_kind_e::reexecute);
  EXPECT_EQ(platf::macos::restart_kind(true, false), restart_kind_e::supervise);
  EXPECT_EQ(platf::macos::restart_kind(false, true), restart_kind_e::exit_for_supervisor);
  EXPECT_EQ(platf::macos::restart_kind(true, true), restart_kind_e::exit_for_supervisor);
}

TEST(host_supervision, watch_acts_once_when_the_process_exits) {
  pid_t child = spawn_sleeper(false);
  ASSERT_GT(child, 0);
  std::promise<void> acted;
  std::atomic<int> count{0};
  {
    platf::macos::parent_watch_t watch{child, [&] {
                                         if (count++ == 0) {
                                           acted.set_value();
                                         }
                                       }};
    ASSERT_TRUE(watch.active());
    auto fired = acted.get_future();
    EXPECT_EQ(fired.wait_for(300ms), std::future_status::timeout); // still alive: nothing
    ::kill(child, SIGKILL);
    EXPECT_EQ(fired.wait_for(bound), std::future_status::ready);
  }
  EXPECT_EQ(count.load(), 1);
  EXPECT_EQ(wait_child(child), 128 + SIGKILL);
}

TEST(host_supervision, watch_of_a_process_already_gone_acts_at_once) {
  pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  ASSERT_EQ(wait_child(child), 0); // reaped: the id names no process now
  std::promise<void> acted;
  platf::macos::parent_watch_t watch{child, [&] { acted.set_value(); }};
  EXPECT_EQ(acted.get_future().wait_for(bound), std::future_status::ready);
}

TEST(host_supervision, releasing_the_watch_ends_it_without_acting) {
  pid_t child = spawn_sleeper(false);
  ASSERT_GT(child, 0);
  std::atomic<bool> acted{false};
  auto started = std::chrono::steady_clock::now();
  {
    platf::macos::parent_watch_t watch{child, [&] { acted = true; }};
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, bound);
  EXPECT_FALSE(acted.load());
  ::kill(child, SIGKILL);
  wait_child(child);
}

TEST(host_supervision, process_group_is_signalled_and_reaped) {
  host_test::log_capture_t log;
  pid_t group = spawn_sleeper(true);
  ASSERT_GT(group, 0);
  EXPECT_TRUE(platf::process_group_running(group));

  EXPECT_TRUE(platf::request_process_group_exit(group));
  EXPECT_TRUE(log.has(debug.severity,
                      "Successfully sent SIGTERM to process group: " + std::to_string(group)));
  // The ended child is reaped by the check that reports it; then the group is empty.
  EXPECT_TRUE(host_test::wait_until([&] { return !platf::process_group_running(group); }, bound));
  EXPECT_EQ(::waitpid(group, nullptr, WNOHANG), -1);

  // A group that no longer exists counts as asked.
  EXPECT_TRUE(platf::request_process_group_exit(group));
  EXPECT_FALSE(platf::process_group_running(group));
}

TEST(host_supervision, process_group_ids_that_name_no_app_group_are_refused) {
  host_test::log_capture_t log;
  // 0 would be the engine's own group.
  for (pid_t group : {0, -1}) {
    EXPECT_FALSE(platf::request_process_group_exit(group)) << group;
    EXPECT_TRUE(log.has(warning.severity, "Unable to send SIGTERM to process group [" +
                                              std::to_string(group) +
                                              "]: " + std::to_string(EINVAL)))
        << log.text();
    EXPECT_FALSE(platf::process_group_running(group)) << group;
  }
}

// The supervisor routine runs in a child of the test, since it never returns.
class supervise_test : public ::testing::Test {
protected:
  host_test::scratch_dir_t dir;

  pid_t start_supervisor(const std::string& script) {
    pid_t pid = ::fork();
    if (pid == 0) {
      char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                      const_cast<char*>(script.c_str()), nullptr};
      platf::macos::supervise("/bin/sh", argv);
    }
    return pid;
  }
};

TEST_F(supervise_test, restarts_while_the_child_asks_and_ends_with_its_code) {
  auto runs = dir.path() / "runs";
  // Each run notes the supervisor id it was given, its own id and its process group; the
  // first two runs ask for a restart.
  std::string script = "echo \"$TALLOWFEN_SUPERVISOR_PID $$ $(cut -d' ' -f5 /proc/$$/stat)\" >> " +
                       runs.string() + "; n=$(wc -l < " + runs.string() +
                       "); [ \"$n\" -lt 3 ] && exit 212; exit 7";
  pid_t supervisor = start_supervisor(script);
  ASSERT_EQ(wait_child(supervisor), 7);

  std::istringstream lines{read_text(runs)};
  std::string line;
  std::vector<pid_t> children;
  while (std::getline(lines, line)) {
    std::istringstream fields{line};
    pid_t given = 0, self = 0, group = 0;
    fields >> given >> self >> group;
    EXPECT_EQ(given, supervisor) << line;
    EXPECT_EQ(group, self) << "each child leads a group of its own: " << line;
    children.push_back(self);
  }
  ASSERT_EQ(children.size(), 3u);
  EXPECT_NE(children[0], children[1]);
}

TEST_F(supervise_test, forwards_termination_to_the_child_and_reports_the_signal) {
  auto started = dir.path() / "started";
  pid_t supervisor = start_supervisor("touch " + started.string() + "; exec sleep 60");
  ASSERT_GT(supervisor, 0);
  ASSERT_TRUE(host_test::wait_until([&] { return fs::exists(started); }, bound));
  ::kill(supervisor, SIGTERM);
  EXPECT_EQ(wait_child(supervisor), 128 + SIGTERM);
}

TEST_F(supervise_test, a_child_that_cannot_start_ends_with_127) {
  pid_t pid = ::fork();
  if (pid == 0) {
    char* argv[] = {const_cast<char*>("missing"), nullptr};
    platf::macos::supervise((dir.path() / "missing").string(), argv);
  }
  EXPECT_EQ(wait_child(pid), 127);
}

TEST(host_owner_watch, supervisor_variable_is_consumed_and_only_the_parent_counts) {
  host_test::log_capture_t log;
  auto parent = std::to_string(::getppid());
  {
    host_test::scoped_env_t env{platf::macos::supervisor_pid_variable, parent.c_str()};
    auto guard = platf::watch_owner_process();
    EXPECT_NE(guard, nullptr);
    // Programs the engine starts must not inherit it.
    EXPECT_EQ(std::getenv(platf::macos::supervisor_pid_variable), nullptr);
    EXPECT_TRUE(log.has(info.severity, "Kestrove stops when its restart supervisor (process " +
                                           parent + ") exits"))
        << log.text();
  }
  log.clear();
  for (std::string other : {std::to_string(::getpid()), parent + "x", std::string{}}) {
    host_test::scoped_env_t env{platf::macos::supervisor_pid_variable, other.c_str()};
    // The test's parent is no desktop app either: nothing to watch.
    EXPECT_EQ(platf::watch_owner_process(), nullptr) << other;
    EXPECT_EQ(std::getenv(platf::macos::supervisor_pid_variable), nullptr);
  }
  EXPECT_EQ(log.text().find("Kestrove stops when"), std::string::npos) << log.text();
}
