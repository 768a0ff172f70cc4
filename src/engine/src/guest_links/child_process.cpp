#include "guest_links/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace links {

namespace {

using namespace std::literals;

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Owns the descriptors made for a start until they are handed over, so a failed start leaks
// none.
struct pipe_set_t {
  int fds[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  ~pipe_set_t() {
    for (auto& pair : fds) {
      close_fd(pair[0]);
      close_fd(pair[1]);
    }
  }
};

struct spawn_guard_t {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  spawn_guard_t() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~spawn_guard_t() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

exit_t exit_of(int status) {
  if (WIFSIGNALED(status)) {
    return {WTERMSIG(status), true};
  }
  return {WEXITSTATUS(status), false};
}

} // namespace

std::optional<child_process_t>
child_process_t::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                       child_pipes_t pipes, std::error_code& ec,
                       const std::vector<std::string>& extra_environment) {
  ec.clear();
  pipe_set_t set;
  const bool wanted[3] = {pipes.in, pipes.out, pipes.err};
  for (int i = 0; i < 3; ++i) {
    if (wanted[i] && ::pipe2(set.fds[i], O_CLOEXEC) != 0) {
      ec = std::error_code(errno, std::generic_category());
      return std::nullopt;
    }
  }
  spawn_guard_t spawn;
  for (int i = 0; i < 3; ++i) {
    if (wanted[i]) {
      // The child's end: the read end for its input, the write end for its output.
      posix_spawn_file_actions_adddup2(&spawn.actions, set.fds[i][i == 0 ? 0 : 1], i);
    } else {
      posix_spawn_file_actions_addopen(&spawn.actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY,
                                       0);
    }
  }
  // The engine's threads block the signals its signal thread handles; a child starts with
  // every signal unblocked and at its default action.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&spawn.attr, &none);
  posix_spawnattr_setsigdefault(&spawn.attr, &all);
  posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_text;
  argv_text.reserve(args.size() + 1);
  argv_text.push_back(program.string());
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  std::vector<std::string> environment_text = extra_environment;
  const auto replaced = [&](std::string_view entry) {
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) {
      return false;
    }
    const auto name = entry.substr(0, equals + 1);
    return std::any_of(extra_environment.begin(), extra_environment.end(),
                       [&](const std::string& extra) { return extra.starts_with(name); });
  };
  for (char** entry = environ; entry && *entry; ++entry) {
    if (!replaced(*entry)) {
      environment_text.emplace_back(*entry);
    }
  }
  std::vector<char*> envp;
  for (auto& e : environment_text) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv_text[0].c_str(), &spawn.actions, &spawn.attr, argv.data(),
                               envp.data());
  if (rc != 0) {
    ec = std::error_code(rc, std::generic_category());
    return std::nullopt;
  }
  child_process_t child;
  child.pid_ = pid;
  if (pipes.in) {
    child.in_ = set.fds[0][1];
    set.fds[0][1] = -1;
  }
  if (pipes.out) {
    child.out_ = set.fds[1][0];
    set.fds[1][0] = -1;
  }
  if (pipes.err) {
    child.err_ = set.fds[2][0];
    set.fds[2][0] = -1;
  }
  return child;
}

child_process_t::child_process_t(child_process_t&& other) noexcept { *this = std::move(other); }

child_process_t& child_process_t::operator=(child_process_t&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

child_process_t::~child_process_t() { release(); }

void child_process_t::release() {
  if (pid_ > 0 && !exit_) {
    kill();
    wait();
  }
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  pid_ = -1;
}

bool child_process_t::write(std::string_view bytes) {
  if (in_ < 0) {
    return false;
  }
  // A child that closed its input must not end the engine with SIGPIPE: the signal is blocked
  // on this thread for the write and a pending one is taken back before unblocking.
  sigset_t pipe_set;
  sigset_t old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  bool ok = true;
  bool broke = false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      broke = errno == EPIPE;
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (broke && !sigismember(&old, SIGPIPE)) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

void child_process_t::close_stdin() { close_fd(in_); }

bool child_process_t::running() {
  if (pid_ <= 0 || exit_) {
    return false;
  }
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    exit_ = exit_of(status);
    return false;
  }
  return r == 0 || (r < 0 && errno == EINTR);
}

exit_t child_process_t::wait() {
  if (exit_) {
    return *exit_;
  }
  if (pid_ <= 0) {
    return {};
  }
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  exit_ = r == pid_ ? exit_of(status) : exit_t{};
  return *exit_;
}

void child_process_t::kill() {
  if (pid_ > 0 && !exit_) {
    ::kill(pid_, SIGKILL);
  }
}

void read_lines(int fd, const std::function<void(std::string_view)>& line) {
  if (fd < 0) {
    return;
  }
  // A child that never ends a line must not grow the engine without bound: an overlong line
  // is dropped up to its end.
  constexpr std::size_t max_line = 1 << 20;
  std::string pending;
  bool skipping = false;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (!skipping) {
        line(std::string_view(pending).substr(start, nl - start));
      }
      skipping = false;
    }
    pending.erase(0, start);
    if (pending.size() > max_line) {
      pending.clear();
      skipping = true;
    }
  }
  if (!pending.empty() && !skipping) {
    line(pending);
  }
}

exit_t end_child(child_process_t& child) {
  child.close_stdin();
  for (int i = 0; i < 20 && child.running(); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  if (child.running()) {
    child.kill();
  }
  return child.wait();
}

} // namespace links
