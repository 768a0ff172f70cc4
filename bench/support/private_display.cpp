#include "private_display.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace bench {

private_display_t::private_display_t() {
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') {
    return;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    return;
  }
  const std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
                        "-nolisten", "tcp", nullptr};
  m_pid = ::fork();
  if (m_pid == 0) {
    // The server goes with the benchmark, however that ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::close(fds[0]);
    // Quiet about the display numbers it finds taken.
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
      ::dup2(null, STDERR_FILENO);
      ::dup2(null, STDOUT_FILENO);
    }
    ::execvp("Xvfb", const_cast<char**>(argv));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c = 0;
  while (m_pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
    number += c;
  }
  ::close(fds[0]);
  if (!number.empty()) {
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }
}

} // namespace bench
