// The child-process module with small shell children: how they end, pipes that close,
// children that ignore the end of their input, and lines without an end.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "guest_links/child_process.h"

namespace {

using links::child_process_t;

child_process_t shell(const std::string& script, links::child_pipes_t pipes = {}) {
  std::error_code ec;
  auto child = child_process_t::start("/bin/sh", {"-c", script}, pipes, ec);
  EXPECT_FALSE(ec) << ec.message();
  if (!child) {
    throw std::runtime_error{"no child"};
  }
  return std::move(*child);
}

std::vector<std::string> all_lines(int fd) {
  std::vector<std::string> out;
  links::read_lines(fd, [&](std::string_view line) { out.emplace_back(line); });
  return out;
}

// The entries given for the child take the place of the engine's own of those names; the rest
// of the engine's environment goes along as it is.
TEST(ChildProcess, TheChildsOwnEntriesReplaceTheEnginesOfTheirName) {
  ::setenv("TF_CHILD_KEPT", "kept", 1);
  ::setenv("TF_CHILD_SECRET", "the engine's", 1);
  std::error_code ec;
  auto child = child_process_t::start(
      "/bin/sh", {"-c", "env | grep '^TF_CHILD_' | sort"}, {}, ec,
      {"TF_CHILD_SECRET=for this start", "TF_CHILD_NEW=new"});
  ASSERT_TRUE(child) << ec.message();
  EXPECT_EQ(all_lines(child->stdout_fd()),
            (std::vector<std::string>{"TF_CHILD_KEPT=kept", "TF_CHILD_NEW=new",
                                      "TF_CHILD_SECRET=for this start"}));
  EXPECT_EQ(child->wait().code, 0);
  ::unsetenv("TF_CHILD_KEPT");
  ::unsetenv("TF_CHILD_SECRET");
}

TEST(ChildProcess, ExitCodesAndSignalsAreToldApart) {
  const struct {
    const char* script;
    int code;
    bool signalled;
  } rows[] = {
      {"exit 0", 0, false},
      {"exit 3", 3, false},
      {"exit 130", 130, false},
      {"kill -INT $$", SIGINT, true},
      {"kill -KILL $$", SIGKILL, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    auto child = shell(row.script);
    const auto exit = child.wait();
    EXPECT_EQ(exit.code, row.code);
    EXPECT_EQ(exit.signalled, row.signalled);
    // Asked again, the same answer: the child was reaped once.
    EXPECT_EQ(child.wait().code, row.code);
    EXPECT_FALSE(child.running());
  }
}

TEST(ChildProcess, RunningDoesNotWaitForTheChild) {
  // The child stays until its input ends, so "running" can only answer by not blocking.
  auto child = shell("read line; exit 4");
  EXPECT_TRUE(child.running());
  EXPECT_TRUE(child.running());
  child.close_stdin();
  EXPECT_EQ(child.wait().code, 4);
  EXPECT_FALSE(child.running());
}

TEST(ChildProcess, StandardStreamsArePipesTheChildReadsAndWrites) {
  auto child = shell("read a; echo \"out:$a\"; echo \"err:$a\" >&2; exit 0");
  ASSERT_TRUE(child.write("hello\n"));
  child.close_stdin();
  EXPECT_EQ(all_lines(child.stdout_fd()), std::vector<std::string>{"out:hello"});
  EXPECT_EQ(all_lines(child.stderr_fd()), std::vector<std::string>{"err:hello"});
  EXPECT_EQ(child.wait().code, 0);
}

TEST(ChildProcess, StreamsThatAreNoPipesAreTheNullDevice) {
  auto child =
      shell("cat; echo gone >&2; test -z \"$(cat)\"", {.in = false, .out = true, .err = false});
  EXPECT_EQ(child.stderr_fd(), -1);
  EXPECT_FALSE(child.write("x\n"));
  EXPECT_EQ(all_lines(child.stdout_fd()), std::vector<std::string>{});
  EXPECT_EQ(child.wait().code, 0);
}

TEST(ChildProcess, WriteAfterTheReaderIsGoneReturnsFalseAndTheTestLives) {
  auto child = shell("exec 0<&-; echo closed; exec sleep 30");
  // Wait for the child to have closed its input: its one line says so.
  char buf[16] = {};
  std::string seen;
  while (seen.find('\n') == std::string::npos) {
    const auto n = ::read(child.stdout_fd(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    seen.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(seen, "closed\n");
  // With no reader left the write breaks the pipe; SIGPIPE at its default would end this test.
  std::string big(1 << 16, 'x');
  EXPECT_FALSE(child.write(big));
  EXPECT_FALSE(child.write("again\n"));
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  child.kill();
  EXPECT_EQ(child.wait().code, SIGKILL);
}

TEST(ChildProcess, EndChildEndsAPoliteChildByClosingItsInput) {
  auto child = shell("cat >/dev/null; exit 5");
  const auto exit = links::end_child(child);
  EXPECT_FALSE(exit.signalled);
  EXPECT_EQ(exit.code, 5);
}

TEST(ChildProcess, EndChildKillsAChildThatIgnoresTheEndOfItsInput) {
  auto child = shell("trap '' TERM INT HUP; exec sleep 60");
  const auto exit = links::end_child(child);
  EXPECT_TRUE(exit.signalled);
  EXPECT_EQ(exit.code, SIGKILL);
  EXPECT_FALSE(child.running());
}

TEST(ChildProcess, ReadLinesKeepsTheLastLineWithoutItsEnd) {
  const struct {
    const char* script;
    std::vector<std::string> lines;
  } rows[] = {
      {"printf 'a\\nb\\nlast'", {"a", "b", "last"}},
      {"printf 'a\\n\\nb\\n'", {"a", "", "b"}},
      {"printf 'one\\r\\n'", {"one\r"}},
      {"printf ''", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.script);
    auto child = shell(row.script);
    EXPECT_EQ(all_lines(child.stdout_fd()), row.lines);
    EXPECT_EQ(child.wait().code, 0);
  }
}

TEST(ChildProcess, AMissingProgramFailsToStartWithItsError) {
  const struct {
    const char* program;
    std::errc error;
  } rows[] = {
      {"/nonexistent/tallowfen-link-client", std::errc::no_such_file_or_directory},
      {"/tmp", std::errc::permission_denied},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.program);
    std::error_code ec;
    const auto child = child_process_t::start(row.program, {"run"}, {}, ec);
    EXPECT_FALSE(child);
    EXPECT_EQ(ec, std::make_error_condition(row.error)) << ec.message();
  }
}

TEST(ChildProcess, TheChildGetsItsArgumentsAsGivenWithoutAShell) {
  std::error_code ec;
  auto echo = child_process_t::start(
      "/bin/sh", {"-c", "printf '%s\\n' \"$@\"", "x", "a b", "$HOME", "--k=v"}, {}, ec);
  ASSERT_TRUE(echo);
  EXPECT_EQ(all_lines(echo->stdout_fd()), (std::vector<std::string>{"a b", "$HOME", "--k=v"}));
  EXPECT_EQ(echo->wait().code, 0);
}

} // namespace
