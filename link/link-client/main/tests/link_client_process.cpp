#include "link_client_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace link_client_test {
namespace {

void read_into(int fd, std::string& text, bool& open) {
  char buffer[4096];
  const auto got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
    open = false; // a terminal's reader sees EIO once the child has closed it
  }
}

struct spawned_t {
  pid_t pid;
  int in;
  int out;
  int err;
};

spawned_t spawn_link_client(const run_setup_t& setup) {
  std::vector<std::string> env_text;
  // A variable the case sets replaces the test's own: the child's getenv finds the first.
  const auto set_by_case = [&setup](std::string_view entry) {
    const auto name = entry.substr(0, entry.find('=') + 1);
    for (const auto& own : setup.env) {
      if (own.starts_with(name)) {
        return true;
      }
    }
    return false;
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TALLOWFEN_LINK_", 15) != 0 && !set_by_case(*e)) {
      env_text.emplace_back(*e);
    }
  }
  env_text.insert(env_text.end(), setup.env.begin(), setup.env.end());
  std::vector<char*> envp;
  for (auto& kv : env_text) {
    envp.push_back(kv.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{TF_LINK_CLIENT_PATH};
  argv_text.insert(argv_text.end(), setup.args.begin(), setup.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error{"pipe"};
  }
  if (setup.stderr_on_terminal) {
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&err[0], &err[1], nullptr, &raw, nullptr) != 0) {
      throw std::runtime_error{"openpty"};
    }
    ::fcntl(err[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(err[1], F_SETFD, FD_CLOEXEC);
  } else if (::pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error{"pipe"};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A program that aborts leaves no core file behind in the test's folder.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (setup.umask) {
      ::umask(*setup.umask);
    }
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) {
    // Its -1 must never reach kill() or waitpid(): it names every process, any child.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      ::close(fd);
    }
    throw std::runtime_error{"fork"};
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  return {pid, in[1], out[0], err[0]};
}

} // namespace

run_result_t run_link_client(const run_setup_t& setup) {
  const spawned_t child = spawn_link_client(setup);
  const pid_t pid = child.pid;
  int in[2] = {-1, child.in};
  int out[2] = {child.out, -1};
  int err[2] = {child.err, -1};
  if (!setup.stdin_text.empty()) {
    (void)!::write(in[1], setup.stdin_text.data(), setup.stdin_text.size());
  }
  ::close(in[1]);

  run_result_t result;
  bool out_open = true, err_open = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
  while ((out_open || err_open) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, 1000) <= 0) {
      continue;
    }
    if (fds[0].revents != 0) {
      read_into(out[0], result.out, out_open);
    }
    if (fds[1].revents != 0) {
      read_into(err[0], result.err, err_open);
    }
  }
  if (out_open || err_open) {
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  ::close(err[0]);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

live_link_client_t::live_link_client_t(const run_setup_t& setup) {
  const spawned_t child = spawn_link_client(setup);
  m_pid = child.pid;
  m_in = child.in;
  m_out = child.out;
  m_err = child.err;
  if (!setup.stdin_text.empty()) {
    write_stdin(setup.stdin_text);
  }
  m_reader = std::thread{[this] { collect(); }};
}

live_link_client_t::~live_link_client_t() {
  {
    std::lock_guard lock{m_mutex};
    if (!m_ended) {
      ::kill(m_pid, SIGKILL);
    }
  }
  close_stdin();
  m_reader.join();
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  ::close(m_out);
  ::close(m_err);
}

void live_link_client_t::collect() {
  std::string out_chunk, err_chunk;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd fds[2] = {{out_open ? m_out : -1, POLLIN, 0}, {err_open ? m_err : -1, POLLIN, 0}};
    if (::poll(fds, 2, 1000) <= 0) {
      continue;
    }
    std::string out_got, err_got;
    if (fds[0].revents != 0) {
      read_into(m_out, out_got, out_open);
    }
    if (fds[1].revents != 0) {
      read_into(m_err, err_got, err_open);
    }
    std::lock_guard lock{m_mutex};
    m_out_text += out_got;
    m_err_text += err_got;
    m_changed.notify_all();
  }
  // Both outputs closed: the program has ended (or closed them on its way out). Its status is
  // read without reaping it: the destructor, which may kill it until m_ended is set, reaps it.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  std::lock_guard lock{m_mutex};
  m_status = info.si_code == CLD_EXITED ? info.si_status : -1;
  m_ended = true;
  m_changed.notify_all();
}

void live_link_client_t::write_stdin(const std::string& text) {
  if (m_in >= 0) {
    (void)!::write(m_in, text.data(), text.size());
  }
}

void live_link_client_t::close_stdin() {
  if (m_in >= 0) {
    ::close(m_in);
    m_in = -1;
  }
}

bool live_link_client_t::wait_for(const std::string& which, const std::string& text,
                                  std::chrono::milliseconds timeout) {
  std::unique_lock lock{m_mutex};
  const std::string& stream = which == "out" ? m_out_text : m_err_text;
  return m_changed.wait_for(lock, timeout, [&] {
    return stream.find(text) != std::string::npos || m_ended;
  }) && stream.find(text) != std::string::npos;
}

bool live_link_client_t::wait_for_out(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_for("out", text, timeout);
}

bool live_link_client_t::wait_for_err(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_for("err", text, timeout);
}

std::optional<int> live_link_client_t::wait_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock{m_mutex};
  if (!m_changed.wait_for(lock, timeout, [&] { return m_ended; })) {
    return std::nullopt;
  }
  return m_status;
}

std::string live_link_client_t::out() const {
  std::lock_guard lock{m_mutex};
  return m_out_text;
}

std::string live_link_client_t::err() const {
  std::lock_guard lock{m_mutex};
  return m_err_text;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

} // namespace link_client_test
