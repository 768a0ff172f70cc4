// What the system lets the engine lock, read for real: on this machine against getrlimit and
// /proc/meminfo, and in fresh processes under small locked-memory limits (as a user without
// CAP_IPC_LOCK, where the limit and the notice built from it follow, and with the capability,
// where only the quarter of memory counts).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rewind/rewind_locked.h"
#include "rewind/rewind_plans.h"
#include "rewind/tests/lock_limited_child.h"

namespace rewind_track {
namespace {

constexpr rlim_t mib = 1 << 20;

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

// Runs the probe program as a fresh process under the given lock limits and returns what it
// printed. The limit is cached per process, hence a new program. As a user sees it, the
// program holds no CAP_IPC_LOCK; with keep_caps it keeps whatever this test holds.
std::string probe(rlim_t soft, rlim_t hard, const char* argument = nullptr,
                  bool keep_caps = false) {
  std::vector<std::string> argv{REWIND_LIMIT_PROBE};
  if (argument != nullptr) {
    argv.emplace_back(argument);
  }
  if (!keep_caps) {
    const auto result = test::run_program_lock_limited(soft, hard, argv);
    EXPECT_EQ(result.exit_code, 0) << result.text;
    return result.text;
  }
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

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

TEST(RewindSystemLimit, OnThisMachineTheLockLimitOrAQuarterOfMemory) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_MEMLOCK, &before), 0);
  const std::uint64_t limit = system_limit_bytes();
  // The soft limit was raised to the hard one first, so the hard one counts, unless this
  // process may lock past it.
  std::uint64_t expected = quarter_of_memory();
  if (!may_lock_past_limit() && before.rlim_max != RLIM_INFINITY) {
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
      // Debian's stock limit for every user.
      {8 * mib, 8 * mib,
       "8388608\nRewind may use 8 MB on this computer, so it keeps about 4 s at Standard "
       "\u00b7 1080p60.\n"},
      {4 * mib, 4 * mib,
       "4194304\nRewind may use 4 MB on this computer, so it keeps about 2 s at Standard "
       "\u00b7 1080p60.\n"},
      // Raised to the hard limit before it is read.
      {mib, 4 * mib,
       "4194304\nRewind may use 4 MB on this computer, so it keeps about 2 s at Standard "
       "\u00b7 1080p60.\n"},
      {0, 0,
       "0\nThis computer would not let Rewind lock memory, so Rewind records nothing. It never "
       "keeps video where it could be paged to disk.\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(probe(c.soft, c.hard), c.expected) << c.soft << " " << c.hard;
  }
}

// Root, or a program given CAP_IPC_LOCK, locks past any RLIMIT_MEMLOCK: only the quarter of
// memory bounds it, whatever the limit says.
TEST(RewindSystemLimit, WithTheLockCapabilityAQuarterOfMemory) {
  if (!may_lock_past_limit()) {
    GTEST_SKIP() << "this test holds no CAP_IPC_LOCK";
  }
  const std::string quarter = std::to_string(quarter_of_memory());
  for (const rlim_t limit : {rlim_t{0}, 8 * mib}) {
    EXPECT_EQ(first_line(probe(limit, limit, nullptr, true)), quarter) << limit;
  }
  // Without the capability the same limit binds.
  EXPECT_EQ(first_line(probe(8 * mib, 8 * mib)), "8388608");
}

TEST(RewindSystemLimit, ReadOncePerProcess) {
  EXPECT_EQ(probe(4 * mib, 4 * mib, "again"),
            "4194304\nRewind may use 4 MB on this computer, so it keeps about 2 s at Standard "
            "\u00b7 1080p60.\n4194304\n");
}

} // namespace
} // namespace rewind_track
