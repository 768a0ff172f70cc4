#include "link_client_process.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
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

} // namespace

run_result_t run_link_client(const run_setup_t& setup) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "TALLOWFEN_LINK_", 15) != 0) {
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
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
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
