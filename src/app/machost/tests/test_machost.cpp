// Hosting this computer: the version gate, the engine child started and stopped by the
// hosting switch, stray engines of the bundle's path, and the restart back-off on the
// supervisor's clock.

#include "machost/machost.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void write_program(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool running(pid_t pid) { return kill(pid, 0) == 0; }

TEST(MacHostGate, VersionsAgainstTheMinimum) {
  const struct {
    const char* minimum;
    const char* system;
    const char* blocker;
  } cases[] = {
      {"15.0", "15.0.1", nullptr},
      {"15.0", "15", nullptr},
      {"15.4", "15.3.2",
       "Hosting this Mac needs macOS 15.4 or later (this Mac has 15.3.2). Playing works as usual."},
      {"26.0.0", "15.6",
       "Hosting this Mac needs macOS 26 or later (this Mac has 15.6). Playing works as usual."},
      {"15.0b1", "14.0", nullptr},
      {"15..1", "14.0", nullptr},
      {"+16", "15.9", "Hosting this Mac needs macOS +16 or later (this Mac has 15.9). Playing works as usual."},
  };
  for (const auto& c : cases) {
    const auto blocker = machost::version_blocker(c.minimum, c.system);
    EXPECT_EQ(blocker.value_or(""), c.blocker ? c.blocker : "") << c.minimum << " " << c.system;
  }
}

// A clock that moves only by what is slept on it, and at once.
struct SteppedClock {
  machost::clock_type::time_point now{};
  machost::StopClock clock() {
    return {[this] { return now; }, [this](machost::clock_type::duration step) { now += step; }};
  }
};

class MacHostTest : public ::testing::Test {
protected:
  fs::path contents() const { return m_dir.path() / "Kestrove.app" / "Contents"; }
  fs::path engine() const { return machost::engine_executable(contents()); }
  machost::Tools tools(const std::string& minimum_script, const std::string& system) const {
    machost::Tools tools;
    tools.plutil = m_dir.path() / "plutil";
    tools.sw_vers = m_dir.path() / "sw_vers";
    tools.launchctl = m_dir.path() / "launchctl";
    write_program(tools.plutil, "#!/bin/sh\n" + minimum_script + "\n");
    write_program(tools.sw_vers, "#!/bin/sh\necho " + system + "\n");
    write_program(tools.launchctl, "#!/bin/sh\necho \"$@\" >> '" +
                                       (m_dir.path() / "launchctl.log").string() +
                                       "'\nexit 1\n");
    return tools;
  }
  test::temp_dir_t m_dir;
};

TEST_F(MacHostTest, TheGateReadsTheEnginesPropertyListAndTheSystemVersion) {
  write_program(engine(), "#!/bin/sh\nexit 0\n");
  machost::MacHost old_system(contents(), tools("test \"$6\" = '" +
                                                    machost::engine_plist(contents()).string() +
                                                    "' && echo 15.4", "15.3.2"));
  EXPECT_EQ(old_system.blocker().value_or(""),
            "Hosting this Mac needs macOS 15.4 or later (this Mac has 15.3.2). Playing works as "
            "usual.");
  EXPECT_FALSE(old_system.hosting_off());
  EXPECT_EQ(machost::set_hosting(old_system, true), old_system.blocker());

  // A property list without the key: plutil fails, and that means "can host".
  machost::MacHost no_key(contents(), tools("exit 1", "15.3.2"));
  EXPECT_FALSE(no_key.blocker());
  EXPECT_TRUE(no_key.hosting_off());

  machost::MacHost outside(std::nullopt, tools("echo 99", "1"));
  EXPECT_FALSE(outside.has_engine());
  EXPECT_FALSE(outside.blocker());
  EXPECT_EQ(machost::set_hosting(outside, true),
            "This copy of Kestrove has no engine inside. Install the full Kestrove app.");
}

TEST_F(MacHostTest, HostingStartsTheEngineBareAndStopsItEvenWhenItIgnoresSigterm) {
  const auto report = m_dir.path() / "report";
  write_program(engine(), "#!/bin/sh\ntrap '' TERM\n"
                          "echo \"$# $(pwd) $(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) "
                          "$(readlink /proc/$$/fd/2)\" > '" + report.string() + ".tmp'\n"
                          "mv '" + report.string() + ".tmp' '" + report.string() + "'\n"
                          "while :; do sleep 0.1; done\n");
  SteppedClock stop_clock;
  machost::MacHost host(contents(), tools("exit 1", "15"), stop_clock.clock());
  EXPECT_FALSE(machost::set_hosting(host, true));
  ASSERT_TRUE(host.state().child);
  const pid_t pid = host.state().child->pid;
  for (int i = 0; i < 200 && !fs::exists(report); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(slurp(report), "0 / /dev/null /dev/null /dev/null\n");
  EXPECT_FALSE(host.hosting_off());

  // The grace is measured on the stop's clock.
  const auto start = stop_clock.now;
  EXPECT_FALSE(machost::set_hosting(host, false));
  const auto took = stop_clock.now - start;
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 7s);
  EXPECT_FALSE(host.state().child);
  EXPECT_FALSE(running(pid));
  EXPECT_TRUE(host.hosting_off());
}

TEST_F(MacHostTest, AnEngineThatEndsOnSigtermIsStoppedAtOnce) {
  write_program(engine(), "#!/bin/sh\nexec sleep 60\n");
  machost::MacHost host(contents(), tools("exit 1", "15"));
  ASSERT_FALSE(machost::set_hosting(host, true));
  const auto start = std::chrono::steady_clock::now();
  machost::set_hosting(host, false);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(MacHostTest, StrayEnginesOfTheBundlePathAreStoppedFirst) {
  // A real executable at the engine's path, so the process list names that path.
  fs::create_directories(engine().parent_path());
  fs::copy_file("/bin/sleep", engine());
  test::child_process_t polite(engine().string(), {"60"}, {}, m_dir.path() / "polite.log");
  // Ignored signals stay ignored across exec: this one will not end on SIGTERM.
  test::child_process_t stubborn("/bin/sh", {"-c", "trap '' TERM; exec '" + engine().string() + "' 60"},
                                 {}, m_dir.path() / "stubborn.log");
  test::child_process_t other("/bin/sleep", {"60"}, {}, m_dir.path() / "other.log");
  std::this_thread::sleep_for(300ms);

  machost::stop_stray_engines(engine(), 500ms);
  EXPECT_TRUE(polite.wait(3s).has_value());
  EXPECT_EQ(stubborn.wait(3s), 128 + SIGKILL);
  EXPECT_FALSE(other.wait(100ms).has_value());
}

TEST(MacHostStray, OnlyEnginesOfTheAppsOwnUserAreTaken) {
  const std::string engine = "/opt/Kestrove.app/Contents/Helpers/e/tallowfen-engine";
  const pid_t own_pid = 700;
  const uid_t own_user = 1000;
  const struct {
    const char* name;
    machost::process_entry_t entry;
    bool stray;
  } cases[] = {
      {"the user's engine", {41, engine, 1000}, true},
      {"another user's engine", {42, engine, 1001}, false},
      {"root's engine", {43, engine, 0}, false},
      {"an owner that could not be read", {44, engine, std::nullopt}, false},
      {"the user's other program", {45, "/usr/bin/sleep", 1000}, false},
      {"a path that could not be read", {46, std::nullopt, 1000}, false},
      {"a path that only starts alike", {47, engine + "-old", 1000}, false},
      {"the app itself", {own_pid, engine, 1000}, false},
      {"no process", {0, engine, 1000}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(machost::is_stray_engine(c.entry, engine, own_user, own_pid), c.stray) << c.name;
  }
  // As root, only root's own.
  EXPECT_TRUE(machost::is_stray_engine({43, engine, 0}, engine, 0, own_pid));
  EXPECT_FALSE(machost::is_stray_engine({41, engine, 1000}, engine, 0, own_pid));
}

// Run as root, the app may signal any process: an engine of another user at the bundle's
// path, started from another session, must still be left running.
TEST_F(MacHostTest, AnEngineOfAnotherUserIsLeftRunning) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "a process of another user needs root";
  }
  fs::create_directories(engine().parent_path());
  fs::copy_file("/bin/sleep", engine());
  fs::permissions(engine(), fs::perms::owner_all | fs::perms::group_exec |
                                fs::perms::group_read | fs::perms::others_exec |
                                fs::perms::others_read);
  // Opened here and run from the descriptor: the other user needs no way into the test's folder.
  const int program = ::open(engine().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(program, 0);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(126);
    }
    char name[] = "tallowfen-engine";
    char seconds[] = "60";
    char* argv[] = {name, seconds, nullptr};
    ::fexecve(program, argv, environ);
    ::_exit(127);
  }
  ::close(program);
  test::child_process_t own(engine().string(), {"60"}, {}, m_dir.path() / "own.log");
  const auto runs_engine = [&](pid_t pid) {
    std::error_code error;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) == engine();
  };
  for (int i = 0; i < 200 && !(runs_engine(other) && runs_engine(own.pid())); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(runs_engine(other));
  ASSERT_TRUE(runs_engine(own.pid()));

  machost::stop_stray_engines(engine(), 500ms);
  EXPECT_TRUE(own.wait(3s).has_value());
  int status = 0;
  const pid_t ended = ::waitpid(other, &status, WNOHANG);
  EXPECT_EQ(ended, 0) << "the other user's engine was stopped";
  // One already reaped has given up its id, which another process may hold by now.
  if (ended == 0) {
    ::kill(other, SIGKILL);
    ::waitpid(other, &status, 0);
  }
}

TEST_F(MacHostTest, HostingStopsAnEngineStartedByHandBeforeStartingItsOwn) {
  fs::create_directories(engine().parent_path());
  fs::copy_file("/bin/sleep", engine());
  test::child_process_t by_hand(engine().string(), {"60"}, {}, m_dir.path() / "by_hand.log");
  std::this_thread::sleep_for(300ms);
  machost::MacHost host(contents(), tools("exit 1", "15"));
  // The app's own start gives no arguments: this sleep ends at once, which is enough here.
  ASSERT_FALSE(machost::set_hosting(host, true));
  EXPECT_TRUE(by_hand.wait(1s).has_value());
  ASSERT_TRUE(host.state().child);
  EXPECT_NE(host.state().child->pid, by_hand.pid());
  machost::set_hosting(host, false);
}

TEST_F(MacHostTest, TheOldLaunchAgentIsBootedOutOnlyWhenLoaded) {
  write_program(engine(), "#!/bin/sh\nexit 0\n");
  machost::MacHost host(contents(), tools("exit 1", "15"));
  const fs::path agents = m_dir.path() / "home" / "Library" / "LaunchAgents";
  fs::create_directories(agents);
  std::ofstream(agents / "dev.tallowfen.engine.plist") << "<plist/>";
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", (m_dir.path() / "home").c_str(), 1);
  machost::remove_old_launch_agent(host);
  setenv("HOME", saved.c_str(), 1);
  const auto uid = std::to_string(getuid());
  EXPECT_EQ(slurp(m_dir.path() / "launchctl.log"), "print gui/" + uid + "/dev.tallowfen.engine\n");
  EXPECT_FALSE(fs::exists(agents / "dev.tallowfen.engine.plist"));
}

TEST_F(MacHostTest, AnEngineThatKeepsExitingIsRestartedWithABackOff) {
  write_program(engine(), "#!/bin/sh\nexit 3\n");
  machost::MacHost host(contents(), tools("exit 1", "15"));
  ASSERT_FALSE(machost::set_hosting(host, true));
  auto now = machost::clock_type::now();
  auto exit_noticed = [&](machost::clock_type::time_point at) {
    for (int i = 0; i < 500; ++i) {
      if (machost::watch_engine_child(host, at)) {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  for (int seconds : {1, 2, 4, 8, 16, 30, 30}) {
    ASSERT_TRUE(exit_noticed(now)) << seconds;
    ASSERT_TRUE(host.state().next_restart);
    EXPECT_EQ(*host.state().next_restart - now, std::chrono::seconds{seconds});
    // Not yet due: nothing starts.
    machost::watch_engine_child(host, now + std::chrono::seconds{seconds} - 1ms);
    EXPECT_FALSE(host.state().child);
    now += std::chrono::seconds{seconds};
    machost::watch_engine_child(host, now);
    ASSERT_TRUE(host.state().child);
  }
  // An exit a minute or more after its start resets the count.
  ASSERT_TRUE(exit_noticed(now + 60s));
  EXPECT_EQ(*host.state().next_restart - (now + 60s), 1s);

  // A record held elsewhere for the tick: no restart then, one later.
  now += 61s;
  {
    std::lock_guard busy(host.lock());
    EXPECT_FALSE(machost::watch_engine_child(host, now));
  }
  EXPECT_FALSE(host.state().child);
  machost::watch_engine_child(host, now);
  EXPECT_TRUE(host.state().child);
  machost::set_hosting(host, false);
  EXPECT_FALSE(host.state().next_restart);
}

} // namespace

namespace {

TEST(MacHostBundle, TheBuiltBundleHoldsTheEngine) {
  const auto contents = machost::bundle_contents(fs::path{TF_APP_BUNDLE} / "MacOS" / "tallowfen-app");
  ASSERT_TRUE(contents);
  machost::MacHost host(contents);
  EXPECT_TRUE(host.has_engine());
  EXPECT_TRUE(fs::is_regular_file(machost::engine_plist(*contents)));
  EXPECT_NE(slurp(machost::engine_plist(*contents)).find("LSMinimumSystemVersion"),
            std::string::npos);
  EXPECT_FALSE(machost::bundle_contents("/usr/bin/tallowfen-app"));
}

// The gate and the clean-up through the system tools' stand-ins, on the built engine's
// property list (in a bundle of the test's own, so no running engine is taken for a stray).
TEST(MacHostBundle, TheSystemToolsJudgeTheBuiltEngine) {
  test::temp_dir_t dir;
  const std::optional<fs::path> contents = dir.path() / "Kestrove.app" / "Contents";
  write_program(machost::engine_executable(*contents), "#!/bin/sh\nexit 0\n");
  fs::copy_file(machost::engine_plist(fs::path{TF_APP_BUNDLE}), machost::engine_plist(*contents));
  setenv("TALLOWFEN_MACSIM_OS_VERSION", "12.6", 1);
  EXPECT_EQ(machost::MacHost(contents).blocker().value_or(""),
            "Hosting this Mac needs macOS 13 or later (this Mac has 12.6). Playing works as usual.");
  setenv("TALLOWFEN_MACSIM_OS_VERSION", "13.0.1", 1);
  EXPECT_FALSE(machost::MacHost(contents).blocker());
  unsetenv("TALLOWFEN_MACSIM_OS_VERSION");

  const auto jobs = dir.path() / "jobs";
  const auto target = "gui/" + std::to_string(getuid()) + "/dev.tallowfen.engine";
  std::ofstream(jobs) << target << "\n";
  setenv("TALLOWFEN_MACSIM_LAUNCHD_JOBS", jobs.c_str(), 1);
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("HOME", dir.path().c_str(), 1);
  machost::MacHost host(contents);
  machost::remove_old_launch_agent(host);
  EXPECT_EQ(slurp(jobs), "");
  setenv("HOME", saved_home.c_str(), 1);
  unsetenv("TALLOWFEN_MACSIM_LAUNCHD_JOBS");
}

} // namespace
