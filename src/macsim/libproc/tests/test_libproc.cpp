// The process list and executable paths from /proc, as a caller sizes and fills them.

#include "libproc/libproc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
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

} // namespace
