// App process control with real child processes: preparation and undo, the launch
// environment, liveness, auto-detach, process groups and graceful exit.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <linux/sched.h>
#include <mutex>
#include <sstream>
#include <thread>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/log_capture.h"
#include "core/logging.h"
#include "gamestream/process.h"
#include "stream/rtsp.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using records_t = test::log_capture_t;

std::string read(const fs::path& path) {
  std::ifstream in{path};
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

bool alive(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

// Another program's process that makes itself the leader of a group, under the process id
// `wanted` (as one may get an id once it is free): its id, or -1 with errno set when that id
// cannot be had (still taken, or no right to choose ids).
pid_t stranger_with_id(pid_t wanted) {
  pid_t ids[] = {wanted};
  clone_args args{};
  args.exit_signal = SIGCHLD;
  args.set_tid = reinterpret_cast<std::uintptr_t>(ids);
  args.set_tid_size = 1;
  const long pid = ::syscall(SYS_clone3, &args, sizeof args);
  if (pid == 0) {
    ::setpgid(0, 0);
    for (;;) {
      ::pause();
    }
  }
  if (pid > 0) {
    ::setpgid(static_cast<pid_t>(pid), static_cast<pid_t>(pid));
  }
  return static_cast<pid_t>(pid);
}

class AppControl : public ::testing::Test {
protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("tf_proc_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    log = dir / "log";
  }
  void TearDown() override {
    apps.terminate();
    fs::remove_all(dir);
  }
  // A shell script in the scratch folder, run as "/bin/sh <script>".
  std::string script(const std::string& name, const std::string& body) {
    auto path = dir / (name + ".sh");
    std::ofstream{path} << body << '\n';
    return "/bin/sh " + path.string();
  }
  // A command that appends word to the log and exits with code.
  std::string step(const std::string& word, int code = 0) {
    return script("step_" + word,
                  "echo " + word + " >> " + log.string() + "\nexit " + std::to_string(code));
  }
  proc::ctx_t app(const std::string& id, const std::string& cmd) {
    proc::ctx_t ctx;
    ctx.name = "App " + id;
    ctx.id = id;
    ctx.cmd = cmd;
    return ctx;
  }
  void load(std::vector<proc::ctx_t> list, proc::env_t env = {{"PATH", "/usr/bin:/bin"}}) {
    apps.update_apps_and_env(proc::proc_t{std::move(env), std::move(list)});
  }
  // Polls running() until it answers want (generous: the machine may be loaded).
  int wait_running(int want, std::chrono::seconds limit = 20s) {
    auto until = std::chrono::steady_clock::now() + limit;
    int got = apps.running();
    while (got != want && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
      got = apps.running();
    }
    return got;
  }
  bool wait_file(const fs::path& path) {
    for (int i = 0; i < 400 && !fs::exists(path); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    return fs::exists(path);
  }

  fs::path dir;
  fs::path log;
  proc::proc_t apps;
};

TEST_F(AppControl, UndoRunsInReverseForStepsTakenOnly) {
  auto ctx = app("7", "");
  ctx.prep_cmds = {{step("a"), step("a_undo"), false},
                   {"", step("b_undo"), false},
                   {step("c", 3), step("c_undo"), false}};
  load({ctx});
  records_t records;
  EXPECT_EQ(apps.execute(7, nullptr), -1);
  EXPECT_EQ(read(log), "a\nc\nb_undo\na_undo\n");
  EXPECT_EQ(records.count("] exited with code [3]"), 1);
  EXPECT_EQ(apps.running(), 0);
}

TEST_F(AppControl, UnknownIdEndsTheRunningAppFirst) {
  auto ctx = app("1", "");
  ctx.prep_cmds = {{step("do"), step("undo"), false}};
  load({ctx});
  ASSERT_EQ(apps.execute(1, nullptr), 0);
  EXPECT_EQ(apps.running(), 1); // the desktop runs without a process
  records_t records;
  EXPECT_EQ(apps.execute(99, nullptr), 404);
  EXPECT_EQ(records.count("Couldn't find app with ID [99]"), 1);
  EXPECT_EQ(read(log), "do\nundo\n");
  EXPECT_EQ(apps.running(), 0);
  EXPECT_EQ(apps.get_last_run_app_name(), "App 1");
}

TEST_F(AppControl, PermissionDeniedIsLetThroughForTheDesktopOnly) {
  auto refused = dir / "refused";
  std::ofstream{refused} << "#!/bin/sh\n";
  fs::permissions(refused, fs::perms::owner_read | fs::perms::owner_write);
  auto desktop = app("1", "");
  desktop.prep_cmds = {{refused.string(), step("undo"), false}};
  auto game = app("2", "/bin/sleep 30");
  game.prep_cmds = desktop.prep_cmds;
  auto missing = app("3", "");
  missing.prep_cmds = {{(dir / "missing").string(), "", false}};
  load({desktop, game, missing});

  EXPECT_EQ(apps.execute(1, nullptr), 0);
  EXPECT_EQ(apps.running(), 1);
  apps.terminate();
  EXPECT_EQ(read(log), "undo\n");
  EXPECT_EQ(apps.execute(2, nullptr), -1);
  EXPECT_EQ(apps.execute(3, nullptr), -1);
}

TEST_F(AppControl, LaunchEnvironmentReachesTheApp) {
  auto out = dir / "env";
  auto ctx =
      app("42", script("env", "env | grep '^BRINDLOW_' | sort > " + out.string() + ".tmp\nmv " +
                                  out.string() + ".tmp " + out.string() + "\nexec sleep 30"));
  ctx.auto_detach = false;
  load({ctx});
  auto session = std::make_shared<rtsp_stream::launch_session_t>();
  session->client_name = "Living room";
  session->width = 1920;
  session->height = 1080;
  session->fps = 60;
  session->hdr_mode = true;
  session->gcmap = 3;
  session->host_audio = false;
  session->sops = true;
  session->surround_info = (0x3F << 16) | 6;
  session->surround_params = "";

  ASSERT_EQ(apps.execute(42, session), 0);
  ASSERT_TRUE(wait_file(out));
  EXPECT_EQ(read(out), "BRINDLOW_APP_ID=42\n"
                       "BRINDLOW_APP_NAME=App 42\n"
                       "BRINDLOW_CLIENT_AUDIO_CONFIGURATION=5.1\n"
                       "BRINDLOW_CLIENT_AUDIO_SURROUND_PARAMS=\n"
                       "BRINDLOW_CLIENT_ENABLE_SOPS=true\n"
                       "BRINDLOW_CLIENT_FPS=60\n"
                       "BRINDLOW_CLIENT_GCMAP=3\n"
                       "BRINDLOW_CLIENT_HDR=true\n"
                       "BRINDLOW_CLIENT_HEIGHT=1080\n"
                       "BRINDLOW_CLIENT_HOST_AUDIO=false\n"
                       "BRINDLOW_CLIENT_NAME=Living room\n"
                       "BRINDLOW_CLIENT_WIDTH=1920\n");
  EXPECT_EQ(apps.running(), 42);

  // A reload while the app runs keeps the launch's variables for its undo commands.
  load({ctx}, {{"PATH", "/bin"}, {"BRINDLOW_CLIENT_WIDTH", "1"}});
  EXPECT_EQ(apps.get_env().at("BRINDLOW_CLIENT_WIDTH"), "1920");
  EXPECT_EQ(apps.get_env().at("BRINDLOW_APP_ID"), "42");

  // A channel count without a name leaves the previous value.
  session->surround_info = 4;
  ASSERT_EQ(apps.execute(42, session), 0);
  EXPECT_EQ(apps.get_env().at("BRINDLOW_CLIENT_AUDIO_CONFIGURATION"), "5.1");
  apps.terminate();
  // Nothing runs: a reload takes the file's environment as it is.
  load({ctx}, {{"PATH", "/bin"}});
  EXPECT_EQ(apps.get_env().count("BRINDLOW_CLIENT_WIDTH"), 0U);
}

TEST_F(AppControl, EarlyExitDetachesOnlyWhenClean) {
  struct case_t {
    int code;
    bool auto_detach;
    int want;
  } cases[] = {{0, true, 5}, {3, true, 0}, {0, false, 0}};
  for (const auto& c : cases) {
    auto ctx = app("5", script("quick", "exit " + std::to_string(c.code)));
    ctx.auto_detach = c.auto_detach;
    load({ctx});
    records_t records;
    ASSERT_EQ(apps.execute(5, nullptr), 0);
    if (c.want != 0) {
      // Running either way until the exit is seen; then running on as detached.
      for (int i = 0; i < 80 && records.count("Treating the app as a detached command.") == 0;
           ++i) {
        EXPECT_EQ(apps.running(), c.want);
        std::this_thread::sleep_for(50ms);
      }
    }
    EXPECT_EQ(wait_running(c.want), c.want) << c.code << ' ' << c.auto_detach;
    EXPECT_EQ(apps.running(), c.want);
    EXPECT_EQ(records.count("Treating the app as a detached command."), c.want ? 1 : 0);
    if (c.want == 0) {
      EXPECT_EQ(records.count("App exited with code [" + std::to_string(c.code << 8) + "]"), 1);
    }
    apps.terminate();
  }
}

TEST_F(AppControl, WaitAllWatchesTheWholeGroup) {
  for (bool wait_all : {true, false}) {
    auto pid_file = dir / ("child_" + std::to_string(wait_all));
    auto ctx = app("6", script("launcher", "sleep 30 &\necho $! > " + pid_file.string() +
                                               ".tmp\nmv " + pid_file.string() + ".tmp " +
                                               pid_file.string() + "\nexit 4"));
    ctx.wait_all = wait_all;
    ctx.exit_timeout = 0s;
    load({ctx});
    ASSERT_EQ(apps.execute(6, nullptr), 0);
    ASSERT_TRUE(wait_file(pid_file));
    pid_t child = std::stoi(read(pid_file));
    std::this_thread::sleep_for(300ms);
    if (wait_all) {
      EXPECT_EQ(apps.running(), 6);
      EXPECT_TRUE(alive(child));
      ::kill(child, SIGKILL);
      EXPECT_EQ(wait_running(0), 0);
    } else {
      // The launcher failed; its leftover child goes with the group.
      EXPECT_EQ(wait_running(0), 0);
      for (int i = 0; i < 400 && alive(child); ++i) {
        std::this_thread::sleep_for(50ms);
      }
      EXPECT_FALSE(alive(child));
    }
  }
}

// The group of an app that counts as running on after its main process ended empties with that
// process: its id is then free, and the group another program makes under it is not ended with
// the app.
TEST_F(AppControl, AGroupIdTakenByAnotherProgramIsLeftAlone) {
  auto pid_file = dir / "main";
  auto ctx = app("12", script("quick", "echo $$ > " + pid_file.string() + ".tmp\nmv " +
                                           pid_file.string() + ".tmp " + pid_file.string() +
                                           "\nexit 0"));
  ctx.exit_timeout = 0s;
  load({ctx});
  records_t records;
  ASSERT_EQ(apps.execute(12, nullptr), 0);
  for (int i = 0; i < 400 && records.count("Treating the app as a detached command.") == 0; ++i) {
    apps.running();
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(records.count("Treating the app as a detached command."), 1);
  ASSERT_TRUE(wait_file(pid_file));
  const pid_t group = std::stoi(read(pid_file));

  const pid_t stranger = stranger_with_id(group);
  if (stranger < 0 && (errno == EPERM || errno == ENOSYS || errno == EINVAL)) {
    GTEST_SKIP() << "choosing a process id takes CAP_SYS_ADMIN and Linux 5.5";
  }
  if (stranger < 0 && errno == EEXIST) {
    // The ids went round and another process took this one first: it is not ours to look at.
    GTEST_SKIP() << "process id " << group << " was taken by another program before the test's own";
  }
  ASSERT_EQ(stranger, group) << std::strerror(errno);
  EXPECT_EQ(apps.running(), 12);
  apps.terminate();
  int status = 0;
  const pid_t ended = ::waitpid(stranger, &status, WNOHANG);
  EXPECT_EQ(ended, 0) << "the other program's group was ended";
  if (ended == 0) {
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, &status, 0);
  }
}

TEST_F(AppControl, GracefulExitThenKill) {
  auto trapped = dir / "trapped";
  auto ready = dir / "ready";
  auto polite =
      app("8", script("polite", "trap 'echo term >> " + log.string() + "; exit 0' TERM\ntouch " +
                                    ready.string() + "\nwhile :; do sleep 0.1; done"));
  auto stubborn =
      app("9", script("stubborn", "trap 'echo ignored >> " + trapped.string() + "' TERM\ntouch " +
                                      ready.string() + "\nwhile :; do sleep 0.1; done"));
  stubborn.exit_timeout = 1s;
  auto instant = app("10", "/bin/sleep 30");
  instant.exit_timeout = 0s;
  load({polite, stubborn, instant});

  {
    records_t records;
    ASSERT_EQ(apps.execute(8, nullptr), 0);
    ASSERT_TRUE(wait_file(ready));
    apps.terminate();
    EXPECT_EQ(read(log), "term\n");
    EXPECT_EQ(records.count("All app processes have successfully exited."), 1);
    EXPECT_EQ(apps.running(), 0);
  }
  fs::remove(ready);
  {
    records_t records;
    ASSERT_EQ(apps.execute(9, nullptr), 0);
    ASSERT_TRUE(wait_file(ready));
    apps.terminate();
    EXPECT_EQ(read(trapped), "ignored\n");
    EXPECT_EQ(records.count("App did not fully exit within the timeout."), 1);
    EXPECT_EQ(apps.running(), 0);
  }
  {
    records_t records;
    ASSERT_EQ(apps.execute(10, nullptr), 0);
    EXPECT_EQ(apps.running(), 10);
    apps.terminate();
    EXPECT_EQ(records.count("No graceful exit timeout was specified"), 1);
    EXPECT_EQ(apps.running(), 0);
  }
}

TEST_F(AppControl, DetachedCommandsAndOutput) {
  auto out = dir / "out";
  auto mark = dir / "detached";
  auto ctx = app("11", "");
  ctx.output = out.string();
  ctx.detached = {script("detached", "echo detached-out\ntouch " + mark.string()),
                  (dir / "missing").string()};
  ctx.prep_cmds = {{script("prep", "echo prep-out"), "", false}};
  load({ctx});
  records_t records;
  ASSERT_EQ(apps.execute(11, nullptr), 0);
  EXPECT_EQ(records.count("Couldn't spawn ["), 1);
  ASSERT_TRUE(wait_file(mark));
  EXPECT_EQ(apps.running(), 11);
  apps.terminate();
  EXPECT_EQ(read(out), "prep-out\ndetached-out\n");
}

TEST(ProcessWorkingDirectory, FindsTheExecutableFolder) {
  proc::env_t env{{"PATH", "/nonexistent:/bin"}};
  EXPECT_EQ(proc::find_working_directory("sh -c 'exit 0'", env), fs::path{"/bin"});
  EXPECT_EQ(proc::find_working_directory("\"/usr/bin/env\" x", env), fs::path{"/usr/bin"});
  EXPECT_EQ(proc::find_working_directory("steam://run/1", env), fs::path{});
  EXPECT_EQ(proc::find_working_directory("no-such-program-here", env), fs::path{});
  EXPECT_EQ(proc::find_working_directory("sh 'unterminated", env), fs::path{});
  EXPECT_EQ(proc::find_working_directory("   ", env), fs::path{});
  // The launch environment's PATH decides, not the engine's.
  EXPECT_EQ(proc::find_working_directory("sh", {{"PATH", "/nonexistent"}}), fs::path{});
}

} // namespace
