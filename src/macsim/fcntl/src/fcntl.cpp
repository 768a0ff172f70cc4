#include "fcntl/fcntl.h"

#include <cerrno>
#include <unistd.h>

int macsim_fcntl(int fd, int cmd) {
  if (cmd != F_FULLFSYNC) {
    errno = EINVAL;
    return -1;
  }
  return ::fsync(fd);
}
