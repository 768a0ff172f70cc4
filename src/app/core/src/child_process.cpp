#include "core/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace core {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

ExitStatus decode(int status) {
  if (WIFEXITED(status)) {
    return {true, WEXITSTATUS(status)};
  }
  return {false, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

} // namespace

std::variant<ChildProcess, std::string> ChildProcess::spawn(const std::filesystem::path& program,
                                                            const std::vector<std::string>& args,
                                                            SpawnOptions options) {
  ChildProcess child;
  int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
  const Stdio wanted[3] = {options.in, options.out, options.err};
  auto close_all = [&] {
    for (auto& pair : pipes) {
      close_fd(pair[0]);
      close_fd(pair[1]);
    }
  };
  for (int i = 0; i < 3; ++i) {
    if (wanted[i] == Stdio::pipe && ::pipe2(pipes[i], O_CLOEXEC) != 0) {
      const std::string error = std::strerror(errno);
      close_all();
      return error;
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 3; ++i) {
    if (wanted[i] == Stdio::null) {
      posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
    } else {
      // The child's end: the read end for its input, the write end for its outputs.
      posix_spawn_file_actions_adddup2(&actions, pipes[i][i == 0 ? 0 : 1], i);
    }
  }
  // Signals the app ignores (SIGPIPE) or blocks must not carry over into the program.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  // A group of its own, so a kill reaches whatever the program started too.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    close_all();
    return std::string{std::strerror(spawned)};
  }
  child.m_pid = pid;
  child.m_pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  child.m_in = pipes[0][1];
  close_fd(pipes[0][0]);
  child.m_out = pipes[1][0];
  close_fd(pipes[1][1]);
  child.m_err = pipes[2][0];
  close_fd(pipes[2][1]);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    m_pid = std::exchange(other.m_pid, -1);
    m_pidfd = std::exchange(other.m_pidfd, -1);
    m_in = std::exchange(other.m_in, -1);
    m_out = std::exchange(other.m_out, -1);
    m_err = std::exchange(other.m_err, -1);
    m_status = std::exchange(other.m_status, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  close_fd(m_in);
  close_fd(m_out);
  close_fd(m_err);
  if (m_pid > 0 && !m_status) {
    kill();
    wait();
  }
  close_fd(m_pidfd);
  m_pid = -1;
}

std::optional<ExitStatus> ChildProcess::wait_until(clock::time_point deadline, WaitClock& time) {
  if (m_status || m_pid <= 0) {
    return m_status;
  }
  for (;;) {
    int status = 0;
    const pid_t reaped = ::waitpid(m_pid, &status, WNOHANG);
    if (reaped == m_pid) {
      m_status = decode(status);
      return m_status;
    }
    if (reaped < 0 && errno != EINTR) {
      // Reaped elsewhere: nothing is left to wait for.
      m_status = ExitStatus{false, 0};
      return m_status;
    }
    const auto now = time.now();
    if (now >= deadline) {
      return std::nullopt;
    }
    if (m_pidfd >= 0) {
      pollfd entry{m_pidfd, POLLIN, 0};
      time.poll(&entry, 1, deadline);
    } else {
      // No process descriptor to wait on: look again every 5 ms.
      time.poll(nullptr, 0, std::min(deadline, now + std::chrono::milliseconds(5)));
    }
  }
}

void ChildProcess::kill() {
  if (m_pid > 0 && !m_status) {
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
  }
}

CollectedRun run_collect(const std::filesystem::path& program, const std::vector<std::string>& args,
                         ChildProcess::clock::time_point deadline, WaitClock& time) {
  CollectedRun run;
  auto spawned = ChildProcess::spawn(program, args, {Stdio::null, Stdio::pipe, Stdio::pipe});
  if (auto* error = std::get_if<std::string>(&spawned)) {
    run.start_error = std::move(*error);
    return run;
  }
  auto& child = std::get<ChildProcess>(spawned);
  int fds[2] = {child.take_stdout(), child.take_stderr()};
  std::string* sinks[2] = {&run.out, &run.err};
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd entries[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (time.now() >= deadline) {
      run.timed_out = true;
      break;
    }
    if (time.poll(entries, 2, deadline) < 0 && errno != EINTR) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || entries[i].revents == 0) {
        continue;
      }
      char buffer[8192];
      const auto got = ::read(fds[i], buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close_fd(fds[i]);
      }
    }
  }
  close_fd(fds[0]);
  close_fd(fds[1]);
  if (!run.timed_out) {
    run.status = child.wait_until(deadline, time);
    run.timed_out = !run.status;
  }
  if (run.timed_out) {
    child.kill();
    child.wait();
    run.status.reset();
  }
  return run;
}

} // namespace core
