#include "private_display.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace bench {

namespace {

// Starts a server that writes one line to the given descriptor once it serves; that line, or
// empty when it could not be started. The server goes with the benchmark, however that ends.
std::string start_server(std::vector<std::string> argv, const std::string& fd_marker, pid_t& pid) {
  int fds[2];
  if (::pipe(fds) != 0) {
    return {};
  }
  for (auto& arg : argv) {
    if (const auto at = arg.find(fd_marker); at != std::string::npos) {
      arg.replace(at, fd_marker.size(), std::to_string(fds[1]));
    }
  }
  std::vector<char*> args;
  for (auto& arg : argv) {
    args.push_back(arg.data());
  }
  args.push_back(nullptr);
  pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::close(fds[0]);
    // Quiet about the display numbers it finds taken.
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
      ::dup2(null, STDERR_FILENO);
      ::dup2(null, STDOUT_FILENO);
    }
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string line;
  char c = 0;
  while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') {
    line += c;
  }
  ::close(fds[0]);
  return line;
}

} // namespace

private_display_t::private_display_t() {
  const char* given = std::getenv("DISPLAY");
  if (given != nullptr && *given != '\0') {
    return;
  }
  m_claim = tf::testsupport::x_display_claim_t::take();
  if (!m_claim) {
    return;
  }
  // With a number given, -displayfd only says when the server accepts clients.
  const std::string display = ":" + std::to_string(m_claim->number());
  const std::string ready = start_server(
      {"Xvfb", display, "-displayfd", "@fd", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
      "@fd", m_pid);
  if (ready.empty()) {
    m_claim.reset();
    return;
  }
  m_claim->set_server(m_pid);
  ::setenv("DISPLAY", display.c_str(), 1);
}

} // namespace bench
