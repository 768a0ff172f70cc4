#include "core/child_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <unistd.h>

namespace {

using core::ChildProcess;
using clock_type = ChildProcess::clock;
using namespace std::chrono_literals;

const std::filesystem::path shell{"/bin/sh"};

TEST(ChildProcess, HowAProgramEndsIsToldApart) {
  struct Case {
    const char* script;
    bool exited_normally;
    int code;
  };
  const Case cases[] = {{"exit 0", true, 0}, {"exit 7", true, 7}, {"kill -TERM $$", false, SIGTERM}};
  for (const auto& c : cases) {
    auto spawned = ChildProcess::spawn(shell, {"-c", c.script});
    ASSERT_TRUE(std::holds_alternative<ChildProcess>(spawned)) << c.script;
    const auto status = std::get<ChildProcess>(spawned).wait();
    EXPECT_EQ(status.exited_normally, c.exited_normally) << c.script;
    EXPECT_EQ(status.code, c.code) << c.script;
  }
}

TEST(ChildProcess, AProgramThatCannotStartGivesTheSystemsReason) {
  auto spawned = ChildProcess::spawn("/nonexistent/program", {});
  ASSERT_TRUE(std::holds_alternative<std::string>(spawned));
  EXPECT_EQ(std::get<std::string>(spawned), "No such file or directory");
}

TEST(ChildProcess, WaitingEndsAtTheDeadlineAndADroppedChildIsKilled) {
  pid_t pid = -1;
  {
    auto spawned = ChildProcess::spawn(shell, {"-c", "sleep 30"});
    auto& child = std::get<ChildProcess>(spawned);
    pid = child.pid();
    EXPECT_FALSE(child.wait_until(clock_type::now() + 50ms));
  }
  // Killed and reaped: the pid names no process of ours any more.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ChildProcess, PipedInputReachesTheProgram) {
  auto spawned = ChildProcess::spawn(shell, {"-c", "read line; echo \"got $line\""},
                                     {core::Stdio::pipe, core::Stdio::pipe, core::Stdio::null});
  auto& child = std::get<ChildProcess>(spawned);
  const int in = child.take_stdin();
  const int out = child.take_stdout();
  ASSERT_EQ(::write(in, "hello\n", 6), 6);
  ::close(in);
  std::string text;
  char buffer[64];
  for (ssize_t got; (got = ::read(out, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out);
  EXPECT_EQ(text, "got hello\n");
  EXPECT_TRUE(child.wait().success());
}

TEST(RunCollect, BothOutputsAreKeptAndAProgramPastItsDeadlineIsKilled) {
  const auto done = core::run_collect(shell, {"-c", "echo out; echo err >&2; exit 3"},
                                      clock_type::now() + 30s);
  EXPECT_EQ(done.out, "out\n");
  EXPECT_EQ(done.err, "err\n");
  ASSERT_TRUE(done.status);
  EXPECT_EQ(done.status->code, 3);
  EXPECT_FALSE(done.timed_out);

  // The grandchild keeps the pipe open: the deadline, not the end of output, ends the run.
  const auto slow = core::run_collect(shell, {"-c", "echo early; sleep 30"},
                                      clock_type::now() + 200ms);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.status);
  EXPECT_EQ(slow.out, "early\n");
}

TEST(ChildProcess, AKillReachesWhatTheProgramStarted) {
  auto spawned = ChildProcess::spawn(shell, {"-c", "sleep 30 & echo $!; wait"});
  auto& child = std::get<ChildProcess>(spawned);
  const int out = child.take_stdout();
  char buffer[32] = {};
  ASSERT_GT(::read(out, buffer, sizeof buffer - 1), 0);
  ::close(out);
  const pid_t grandchild = std::stoi(buffer);
  child.kill();
  child.wait();
  // The sleeper is gone, or a zombie left for whoever reaps orphans here.
  auto alive = [grandchild] {
    std::ifstream stat{"/proc/" + std::to_string(grandchild) + "/stat"};
    std::string pid, name, state;
    return stat >> pid >> name >> state && state != "Z";
  };
  for (int i = 0; i < 500 && alive(); ++i) {
    ::usleep(10'000);
  }
  EXPECT_FALSE(alive());
}

} // namespace
