// What the system lets the engine lock, read for real: on this machine against getrlimit and
// /proc/meminfo, and in fresh processes under small locked-memory limits, where the limit and
// the notice built from it follow.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "rewind/rewind_plans.h"

namespace rewind_track {
namespace {

constexpr rlim_t k_mib = 1 << 20;

std::uint64_t quarter_of_memory() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  while (in >> key) {
    if (key == "MemTotal:") {
      in >> kib;
      break;
    }
    in.ignore(4096, '\n');
  }
  EXPECT_GT(kib, 0U);
  return kib * 1024 / 4;
}

// Runs the probe program as a fresh process under the given lock limits (rlimits pass through
// exec) and returns what it printed. The limit is cached per process, hence a new program.
std::string probe(rlim_t soft, rlim_t hard, const char* argument = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const rlimit limit{soft, hard};
    // Exit 90: this account may not set the limit (raising a hard one needs root).
    if (::setrlimit(RLIMIT_MEMLOCK, &limit) != 0 || ::dup2(fds[1], STDOUT_FILENO) < 0) {
      ::_exit(90);
    }
    char* const args[] = {const_cast<char*>(REWIND_LIMIT_PROBE), const_cast<char*>(argument),
                          nullptr};
    ::execv(REWIND_LIMIT_PROBE, args);
    ::_exit(91);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return out;
}

TEST(RewindSystemLimit, OnThisMachineTheLockLimitOrAQuarterOfMemory) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &before), 0);
  const std::uint64_t limit = system_limit_bytes();
  // The soft limit was raised to the hard one first, so the hard one counts.
  std::uint64_t expected = quarter_of_memory();
  if (before.rlim_max != RLIM_INFINITY) {
    expected = std::min<std::uint64_t>(expected, before.rlim_max);
  }
  EXPECT_EQ(limit, expected);
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
}

TEST(RewindSystemLimit, SmallLockLimitsAndTheirNotice) {
  const struct {
    rlim_t soft, hard;
    std::string expected;
  } cases[] = {
      {4 * k_mib, 4 * k_mib,
       "4194304\nRewind may use 4 MB on this computer, so it keeps about 2 s at Standard "
       "\u00b7 1080p60.\n"},
      // Raised to the hard limit before it is read.
      {k_mib, 4 * k_mib,
       "4194304\nRewind may use 4 MB on this computer, so it keeps about 2 s at Standard "
       "\u00b7 1080p60.\n"},
      {0, 0,
       "0\nRewind may use 0 MB on this computer, so it keeps about 0 s at Standard "
       "\u00b7 1080p60.\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe(c.soft, c.hard), c.expected) << c.soft << " " << c.hard;
  }
}

TEST(RewindSystemLimit, ReadOncePerProcess) {
  EXPECT_EQ(probe(4 * k_mib, 4 * k_mib, "again"),
            "4194304\nRewind may use 4 MB on this computer, so it keeps about 2 s at Standard "
            "\u00b7 1080p60.\n4194304\n");
}

} // namespace
} // namespace rewind_track
