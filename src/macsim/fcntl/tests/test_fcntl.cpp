// The full synchronisation as the key file's writer calls it: on a written file, on a closed
// descriptor and with a command the stand-in does not have.

#include "fcntl/fcntl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

TEST(MacsimFcntl, FullSyncOfAWrittenFileSucceeds) {
  std::string name = "/tmp/macsim_fcntl_XXXXXX";
  const int fd = ::mkstemp(name.data());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "key\n", 4), 4);
  EXPECT_EQ(macsim_fcntl(fd, F_FULLFSYNC), 0);
  ::close(fd);
  ::unlink(name.c_str());
}

TEST(MacsimFcntl, FailuresSetErrno) {
  const int closed = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(closed, 0);
  ::close(closed);
  errno = 0;
  EXPECT_EQ(macsim_fcntl(closed, F_FULLFSYNC), -1);
  EXPECT_EQ(errno, EBADF);

  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(macsim_fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EINVAL);
  ::close(fd);
}

} // namespace
