// The process list and executable paths from /proc, as a caller sizes and fills them.

#include "libproc/libproc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(MacsimLibproc, ListsEveryProcessWithRoomToSpare) {
  const int count = proc_listallpids(nullptr, 0);
  ASSERT_GT(count, 0);
  std::vector<int> pids(static_cast<std::size_t>(count) + 64);
  const int listed = proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(int)));
  ASSERT_GT(listed, 0);
  pids.resize(static_cast<std::size_t>(listed));
  EXPECT_NE(std::find(pids.begin(), pids.end(), getpid()), pids.end());
  EXPECT_NE(std::find(pids.begin(), pids.end(), getppid()), pids.end());

  // A buffer too small takes what fits and no more.
  int two[3] = {0, 0, -7};
  EXPECT_EQ(proc_listallpids(two, static_cast<int>(2 * sizeof(int))), 2);
  EXPECT_EQ(two[2], -7);
  EXPECT_EQ(proc_listallpids(two, -1), 0);
}

TEST(MacsimLibproc, ExecutablePathsOfLiveProcessesOnly) {
  char path[PROC_PIDPATHINFO_MAXSIZE];
  char self[PROC_PIDPATHINFO_MAXSIZE];
  const auto length = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(length, 0);
  self[length] = '\0';
  EXPECT_EQ(proc_pidpath(getpid(), path, sizeof path), length);
  EXPECT_STREQ(path, self);
  EXPECT_EQ(proc_pidpath(INT_MAX, path, sizeof path), 0);
  EXPECT_EQ(proc_pidpath(0, path, sizeof path), 0);
  EXPECT_EQ(proc_pidpath(getpid(), path, 0), 0);
}

proc_bsdinfo info_of(int pid) {
  proc_bsdinfo info{};
  EXPECT_EQ(proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, static_cast<int>(sizeof info)),
            static_cast<int>(sizeof info));
  return info;
}

TEST(MacsimLibproc, TheUsersAreTheProcesssRealEffectiveAndSavedOnes) {
  const auto self = info_of(getpid());
  EXPECT_EQ(self.pbi_ruid, getuid());
  EXPECT_EQ(self.pbi_uid, geteuid());
  EXPECT_EQ(self.pbi_rgid, getgid());
  if (geteuid() != 0) {
    GTEST_SKIP() << "a process of another user needs root";
  }
  // Real, effective and saved users all differ: each must be read as itself.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65533, 65532) != 0 ||
        setresuid(65534, 65533, 65532) != 0) {
      _exit(1);
    }
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  const auto other = info_of(child);
  EXPECT_EQ(other.pbi_ruid, 65534u);
  EXPECT_EQ(other.pbi_uid, 65533u);
  EXPECT_EQ(other.pbi_svuid, 65532u);
  EXPECT_EQ(other.pbi_rgid, 65534u);
  EXPECT_EQ(other.pbi_gid, 65533u);
  EXPECT_EQ(other.pbi_svgid, 65532u);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

} // namespace
