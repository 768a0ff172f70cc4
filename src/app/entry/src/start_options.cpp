#include "entry/entry.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace entry {

StartOptions read_start_options(const std::vector<std::string>& args) {
  StartOptions options;
  for (const auto& arg : args) {
    if (arg == "--background") {
      options.background = true;
    }
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].rfind("tallowfen:", 0) == 0 || args[i].rfind("https://", 0) == 0) {
      options.initial_link = args[i];
      break;
    }
  }
  return options;
}

void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int opened = ::open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        ::dup2(opened, fd);
        ::close(opened);
      }
    }
  }
  ::pthread_setname_np(::pthread_self(), "main");
}

} // namespace entry
