// The engine process in its host: the restart once the required permissions are granted
// (in place, or through a restart supervisor), and stopping when the process that started
// it exits. Real engine processes, a small shell supervisor and a stand-in desktop app.

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <optional>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "child_process.h"

using namespace std::literals;
namespace fs = std::filesystem;

namespace {

constexpr auto bound = 90s;

int count_of(const std::string& text, const std::string& what) {
  int count = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

bool wait_for_count(const std::function<std::string()>& read, const std::string& what, int times,
                    std::chrono::milliseconds limit = bound) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (count_of(read(), what) >= times) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return count_of(read(), what) >= times;
}

std::string cmdline_of(pid_t pid) {
  return test::read_text("/proc/" + std::to_string(pid) + "/cmdline");
}

// True when the process holds a descriptor that points at path.
bool holds_file(pid_t pid, const fs::path& path) {
  std::error_code ec;
  for (auto& entry : fs::directory_iterator{"/proc/" + std::to_string(pid) + "/fd", ec}) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec) == path) {
      return true;
    }
  }
  return false;
}

std::optional<int> wait_orphan(pid_t pid, std::chrono::milliseconds limit = bound) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// One engine set-up: its own home, a permission store file the test flips, the stand-in
// System Settings' record of opened panes, and a base port of its own.
struct host_run_t {
  test::temp_dir_t home;
  fs::path output = home.path() / "engine.out";
  fs::path permissions = home.path() / "permissions";
  fs::path panes = home.path() / "panes";
  std::string port_arg = "port=" + std::to_string(test::free_base_port());

  host_run_t() { set_permissions("screen=denied\n"); }

  void set_permissions(const std::string& text) const {
    auto temp = fs::path{permissions} += ".new";
    std::ofstream{temp} << text;
    fs::rename(temp, permissions);
  }

  std::vector<std::string> env() const {
    return {"HOME=" + home.path().string(),
            "TALLOWFEN_MACSIM_PERMISSIONS_FILE=" + permissions.string(),
            "TALLOWFEN_MACSIM_SETTINGS_LOG=" + panes.string(),
            "TALLOWFEN_MACSIM_PERMISSIONS=", "TALLOWFEN_SUPERVISOR_PID="};
  }
};

// Orphans of the test's children are handed to the test, so their exit codes can be read.
class engine_host : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

const char* const running = "Main thread: serving the main queue until shutdown";
const char* const restarting = "Required permissions granted; restarting Kestrove";

} // namespace

TEST_F(engine_host, restarts_in_place_with_the_same_arguments_once_permissions_arrive) {
  host_run_t run;
  // An inherited descriptor that must not survive the restart.
  auto marker = run.home.path() / "inherited";
  int inherited = ::open(marker.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(inherited, 3);
  test::child_process_t engine{TF_ENGINE_PATH, {run.port_arg}, run.env(), run.output};
  ::close(inherited);
  auto out = [&] { return engine.output(); };

  ASSERT_TRUE(wait_for_count(out, running, 1)) << out();
  auto cmdline = cmdline_of(engine.pid());
  EXPECT_TRUE(holds_file(engine.pid(), marker));
  // Started by the test, not by the desktop app or a supervisor: nobody is watched.
  EXPECT_EQ(out().find("Kestrove stops when"), std::string::npos) << out();
  // A first start asks for screen recording and, without access, shows the pane.
  EXPECT_EQ(test::read_text(run.panes),
            "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture\n");

  run.set_permissions("screen=granted\n");
  ASSERT_TRUE(wait_for_count(out, restarting, 1)) << out();
  ASSERT_TRUE(wait_for_count(out, running, 2)) << out();
  EXPECT_EQ(count_of(out(), "Kestrove version: "), 2) << out();

  // The same process, the same arguments, and only the standard descriptors carried over.
  EXPECT_EQ(cmdline_of(engine.pid()), cmdline);
  EXPECT_FALSE(holds_file(engine.pid(), marker));
  // Granted now: no second watcher, no second restart.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(count_of(out(), restarting), 1) << out();

  engine.signal(SIGTERM);
  EXPECT_EQ(engine.wait(bound), 0) << out();
}

TEST_F(engine_host, restart_goes_through_a_supervisor_and_stops_with_it) {
  host_run_t run;
  auto supervisor_log = run.home.path() / "supervisor.log";
  auto script = run.home.path() / "supervise.sh";
  std::ofstream{script} << "export TALLOWFEN_SUPERVISOR_PID=$$\n"
                           "while :; do\n"
                           "  \"$@\" &\n"
                           "  child=$!\n"
                           "  echo \"started $child\" >> \"$SUPERVISOR_LOG\"\n"
                           "  wait $child\n"
                           "  rc=$?\n"
                           "  echo \"exited $rc\" >> \"$SUPERVISOR_LOG\"\n"
                           "  [ $rc -eq 212 ] || exit $rc\n"
                           "done\n";
  auto env = run.env();
  env.push_back("SUPERVISOR_LOG=" + supervisor_log.string());
  test::child_process_t supervisor{
      "/bin/sh", {script.string(), TF_ENGINE_PATH, run.port_arg}, env, run.output};
  auto out = [&] { return supervisor.output(); };
  auto log = [&] { return test::read_text(supervisor_log); };
  std::string watched = "Kestrove stops when its restart supervisor (process " +
                        std::to_string(supervisor.pid()) + ") exits";

  ASSERT_TRUE(wait_for_count(out, running, 1)) << out();
  EXPECT_EQ(count_of(out(), watched), 1) << out();

  run.set_permissions("screen=granted\n");
  ASSERT_TRUE(wait_for_count(out, restarting, 1)) << out();
  ASSERT_TRUE(wait_for_count(log, "exited 212", 1)) << log() << out();
  ASSERT_TRUE(wait_for_count(out, running, 2)) << out();
  EXPECT_EQ(count_of(out(), watched), 2) << out();
  ASSERT_EQ(count_of(log(), "started "), 2) << log();
  pid_t second = std::stoi(log().substr(log().rfind("started ") + 8));

  // The supervisor goes away: the engine it started stops normally.
  supervisor.signal(SIGKILL);
  EXPECT_EQ(supervisor.wait(bound), 128 + SIGKILL);
  EXPECT_EQ(wait_orphan(second), 0) << out();
  EXPECT_EQ(count_of(out(), "Process " + std::to_string(supervisor.pid()) +
                                ", which started Kestrove, exited; stopping"),
            1)
      << out();
}

TEST_F(engine_host, stops_when_the_desktop_app_that_started_it_exits) {
  host_run_t run;
  run.set_permissions("");
  // A bundle in the build tree, so the engine can be linked in instead of copied.
  auto bundle = fs::path{TF_BINARY_DIR} / "test-bundles" /
                ("Kestrove-" + std::to_string(::getpid()) + ".app");
  fs::remove_all(bundle);
  fs::create_directories(bundle / "Contents/MacOS");
  fs::create_directories(bundle / "Contents/Helpers");
  auto app = bundle / "Contents/MacOS/Kestrove";
  auto helper = bundle / "Contents/Helpers/tallowfen-engine";
  fs::copy_file("/bin/sh", app);
  // The engine finds its assets beside its own folder, as in the build's bundle.
  fs::create_directory_symlink(fs::path{TF_ENGINE_PATH}.parent_path().parent_path() / "Resources",
                               bundle / "Contents/Resources");
  std::error_code ec;
  fs::create_hard_link(TF_ENGINE_PATH, helper, ec);
  if (ec) {
    fs::copy_file(TF_ENGINE_PATH, helper);
  }
  struct cleanup_t {
    fs::path path;
    ~cleanup_t() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{bundle};

  // The stand-in app starts the engine from its bundle and waits.
  auto pid_file = run.home.path() / "engine.pid";
  test::child_process_t desktop_app{app.string(),
                                    {"-c",
                                     "\"$0\" \"$@\" & echo $! > " + pid_file.string() + "; wait",
                                     helper.string(), run.port_arg},
                                    run.env(),
                                    run.output};
  auto out = [&] { return desktop_app.output(); };
  ASSERT_TRUE(wait_for_count(out, running, 1)) << out();
  EXPECT_EQ(count_of(out(), "Kestrove stops when the desktop app (process " +
                                std::to_string(desktop_app.pid()) + ") exits"),
            1)
      << out();
  pid_t engine = std::stoi(test::read_text(pid_file));

  desktop_app.signal(SIGKILL);
  EXPECT_EQ(desktop_app.wait(bound), 128 + SIGKILL);
  EXPECT_EQ(wait_orphan(engine), 0) << out();
  EXPECT_EQ(count_of(out(), "Process " + std::to_string(desktop_app.pid()) +
                                ", which started Kestrove, exited; stopping"),
            1)
      << out();
}
