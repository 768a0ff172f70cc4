// Owner watch, self-restart and the process-group helpers of the platform layer.
#include "system/macos/supervision.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "core/lifetime.h"
#include "core/logging.h"
#include "system/host.h"

namespace platf {
namespace macos {

std::optional<pid_t> parse_supervisor(const char* text, pid_t parent) {
  if (text == nullptr || parent <= 1) {
    return std::nullopt;
  }
  std::string_view digits{text};
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size() || value != parent) {
    return std::nullopt;
  }
  return parent;
}

bool is_enclosing_app(std::string_view own_path, std::string_view parent_path) {
  constexpr std::string_view helpers = "/Contents/Helpers/";
  if (own_path.size() < helpers.size()) {
    return false;
  }
  auto at = own_path.rfind(helpers);
  if (at == std::string_view::npos || at == 0) {
    return false;
  }
  auto bundle = own_path.substr(0, at);
  constexpr std::string_view macos_folder = "/Contents/MacOS/";
  if (parent_path.size() <= bundle.size() + macos_folder.size() ||
      parent_path.substr(0, bundle.size()) != bundle ||
      parent_path.substr(bundle.size(), macos_folder.size()) != macos_folder) {
    return false;
  }
  auto name = parent_path.substr(bundle.size() + macos_folder.size());
  return name.find('/') == std::string_view::npos;
}

restart_kind_e restart_kind(bool wants_supervisor, bool supervised) {
  if (supervised) {
    return restart_kind_e::exit_for_supervisor;
  }
  return wants_supervisor ? restart_kind_e::supervise : restart_kind_e::reexecute;
}

parent_watch_t::parent_watch_t(pid_t pid, std::function<void()> action) {
  // The eventfd plays the part of the user event that wakes the watcher at destruction;
  // the pidfd that of the process-exit event.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    return;
  }
  // Through syscall(): this C library declares pidfd_open without C linkage for C++.
  int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool already_gone = pid_fd < 0 && errno == ESRCH;
  try {
    watcher_ = std::thread{[wake_fd = wake_fd_, pid_fd, already_gone, action = std::move(action)] {
      if (already_gone) {
        action();
        return;
      }
      pollfd fds[2] = {{wake_fd, POLLIN, 0}, {pid_fd, POLLIN, 0}};
      // Without a pidfd only the wake-up can end the wait.
      nfds_t count = pid_fd >= 0 ? 2 : 1;
      int rc;
      do {
        rc = ::poll(fds, count, -1);
      } while (rc < 0 && errno == EINTR);
      // A wake-up means the watch is being released: never act then.
      bool exited = rc > 0 && (fds[0].revents & POLLIN) == 0 && count == 2 &&
                    (fds[1].revents & (POLLIN | POLLHUP)) != 0;
      if (pid_fd >= 0) {
        ::close(pid_fd);
      }
      if (exited) {
        action();
      }
    }};
  } catch (const std::system_error& e) {
    TF_LOG(error) << "Couldn't start the watch of process " << pid << ": " << e.what();
    if (pid_fd >= 0) {
      ::close(pid_fd);
    }
  }
}

parent_watch_t::~parent_watch_t() {
  if (wake_fd_ < 0) {
    return;
  }
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof(one));
  if (watcher_.joinable()) {
    watcher_.join();
  }
  ::close(wake_fd_);
}

namespace {
volatile sig_atomic_t supervised_child = 0;

void forward_signal(int sig) {
  pid_t child = supervised_child;
  if (child > 0) {
    ::kill(child, sig);
  }
}
} // namespace

void supervise(const std::string& path, char* const* argv) {
  ::setenv(supervisor_pid_variable, std::to_string(::getpid()).c_str(), 1);

  struct sigaction forward {};
  forward.sa_handler = forward_signal;
  forward.sa_flags = SA_RESTART;
  sigemptyset(&forward.sa_mask);
  sigset_t forwarded;
  sigemptyset(&forwarded);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    ::sigaction(sig, &forward, nullptr);
    sigaddset(&forwarded, sig);
  }
  // The engine blocks SIGINT and SIGTERM for its signal thread; the supervisor must see them.
  ::sigprocmask(SIG_UNBLOCK, &forwarded, nullptr);

  while (true) {
    pid_t child = ::fork();
    if (child < 0) {
      ::_exit(1);
    }
    if (child == 0) {
      ::setpgid(0, 0);
      ::execv(path.c_str(), argv);
      ::_exit(127);
    }
    supervised_child = child;
    int status = 0;
    pid_t waited;
    do {
      waited = ::waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child) {
      ::_exit(1);
    }
    supervised_child = 0;
    int code;
    if (WIFEXITED(status)) {
      code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      code = 128 + WTERMSIG(status);
    } else {
      ::_exit(1);
    }
    if (code != restart_exit_code) {
      ::_exit(code);
    }
  }
}

} // namespace macos

namespace {

// Written once by watch_owner_process on the main thread during start-up, read by the
// restart handler at exit.
bool supervised = false;

class owner_watch_t : public deinit_t {
public:
  owner_watch_t(pid_t pid, std::function<void()> action) : watch_{pid, std::move(action)} {}

private:
  macos::parent_watch_t watch_;
};

// The executable of a process, as its /proc link names it.
std::optional<std::string> process_path(const std::string& link) {
  char buffer[4096];
  auto len = ::readlink(link.c_str(), buffer, sizeof(buffer));
  if (len <= 0 || static_cast<std::size_t>(len) >= sizeof(buffer)) {
    return std::nullopt;
  }
  return std::string{buffer, static_cast<std::size_t>(len)};
}

void close_descriptors_from_3() {
  if (::close_range(3, ~0U, 0) == 0) {
    return;
  }
  long limit = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < limit; ++fd) {
    ::close(static_cast<int>(fd));
  }
}

} // namespace

std::unique_ptr<deinit_t> watch_owner_process() {
  pid_t parent = ::getppid();
  auto supervisor = macos::parse_supervisor(std::getenv(macos::supervisor_pid_variable), parent);
  // Programs the engine starts must not take the engine's supervisor for theirs.
  ::unsetenv(macos::supervisor_pid_variable);
  supervised = supervisor.has_value();

  if (!supervised) {
    if (parent <= 1) {
      return nullptr;
    }
    auto own = process_path("/proc/self/exe");
    auto owner = process_path("/proc/" + std::to_string(parent) + "/exe");
    if (!own || !owner || !macos::is_enclosing_app(*own, *owner)) {
      return nullptr;
    }
  }

  TF_LOG(info) << "Kestrove stops when "
               << (supervised ? "its restart supervisor" : "the desktop app") << " (process "
               << parent << ") exits";
  return std::make_unique<owner_watch_t>(parent, [parent] {
    TF_LOG(info) << "Process " << parent << ", which started Kestrove, exited; stopping";
    lifetime::exit_brindlow(0, true);
  });
}

void restart() {
  std::atexit(restart_on_exit);
  lifetime::exit_brindlow(0, true);
}

void restart_on_exit() {
  char path[2048];
  auto len = ::readlink("/proc/self/exe", path, sizeof(path));
  if (len <= 0 || static_cast<std::size_t>(len) >= sizeof(path)) {
    int err = len < 0 ? errno : ENAMETOOLONG;
    TF_LOG(fatal) << "NSGetExecutablePath() failed: " << err;
    return;
  }
  path[len] = '\0';

  auto kind = macos::restart_kind(false, supervised);
  if (kind == macos::restart_kind_e::exit_for_supervisor) {
    ::_exit(macos::restart_exit_code);
  }

  close_descriptors_from_3();
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  char** argv = lifetime::get_argv();
  if (argv == nullptr) {
    ::_exit(1);
  }
  if (kind == macos::restart_kind_e::supervise) {
    macos::supervise(path, argv);
  }
  ::execv(path, argv);
  ::_exit(1);
}

bool request_process_group_exit(pid_t group) {
  // 0 and negative ids name no app's group: killpg(0) would signal the engine's own group.
  int err = 0;
  if (group <= 0) {
    err = EINVAL;
  } else if (::killpg(group, SIGTERM) != 0) {
    err = errno;
  }
  if (err != 0 && err != ESRCH) {
    TF_LOG(warning) << "Unable to send SIGTERM to process group [" << group << "]: " << err;
    return false;
  }
  TF_LOG(debug) << "Successfully sent SIGTERM to process group: " << group;
  return true;
}

bool process_group_running(pid_t group) {
  if (group <= 0) {
    return false;
  }
  // > 0: a child of the group ended and was reaped; 0: children of the group still run;
  // -1 (ECHILD): the engine has no child in that group.
  return ::waitpid(-group, nullptr, WNOHANG) >= 0;
}

} // namespace platf
