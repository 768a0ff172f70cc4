#include "signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace kestrove_player::signals {

namespace {

int g_write_end = -1;
std::atomic<int> g_count{0};

void on_signal(int sig) {
  // A second request while the first is still being carried out: end now.
  if (g_count.fetch_add(1) >= 1) ::_exit(1);
  const int saved = errno;
  const char byte = static_cast<char>(sig);
  [[maybe_unused]] const ssize_t n = ::write(g_write_end, &byte, 1);
  errno = saved;
}

void watch_signals(session::Sender sender, int read_end) {
  char byte;
  for (;;) {
    const ssize_t n = ::read(read_end, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sender.send(session::input::Command{control::cmd::Quit{}});
  }
}

} // namespace

bool start_watcher(session::Sender sender) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  g_write_end = pair[1];
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0) {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    ::close(pair[0]);
    ::close(pair[1]);
    g_write_end = -1;
    return false;
  }
  try {
    std::thread([sender = std::move(sender), fd = pair[0]] {
      pthread_setname_np(pthread_self(), "signals");
      watch_signals(sender, fd);
    }).detach();
  } catch (const std::system_error&) {
    // The run goes on without the watcher.
  }
  return true;
}

} // namespace kestrove_player::signals
