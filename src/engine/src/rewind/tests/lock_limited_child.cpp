#include "rewind/tests/lock_limited_child.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {
namespace {

bool drop_ipc_lock() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) {
    return false;
  }
  const unsigned bit = 1u << (CAP_IPC_LOCK % 32);
  auto& word = data[CAP_IPC_LOCK / 32];
  word.effective &= ~bit;
  word.permitted &= ~bit;
  word.inheritable &= ~bit;
  if (::syscall(SYS_capset, &header, data) != 0) {
    return false;
  }
  // Also from the bounding set, or a program started as root would get it back; a user other
  // than root may not change that set, and gets nothing back from it either.
  return ::prctl(PR_CAPBSET_DROP, CAP_IPC_LOCK, 0, 0, 0) == 0 || ::geteuid() != 0;
}

void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

// Forks; the child drops CAP_IPC_LOCK, sets the limits, sends its standard output into the
// pipe when asked, and runs in_child, whose result is its exit code.
child_result_t run_limited(std::size_t soft_bytes, std::size_t hard_bytes, bool redirect_stdout,
                           const std::function<int(int fd)>& in_child) {
  child_result_t result;
  int fds[2];
  if (::pipe(fds) != 0) {
    result.text = "pipe failed";
    return result;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    result.text = "fork failed";
    return result;
  }
  if (pid == 0) {
    ::close(fds[0]);
    const rlimit limit{soft_bytes, hard_bytes};
    if (!drop_ipc_lock()) {
      write_all(fds[1], "could not drop CAP_IPC_LOCK");
      ::_exit(2);
    }
    if (::setrlimit(RLIMIT_MEMLOCK, &limit) != 0) {
      write_all(fds[1], "could not set RLIMIT_MEMLOCK");
      ::_exit(3);
    }
    if (redirect_stdout && ::dup2(fds[1], STDOUT_FILENO) < 0) {
      write_all(fds[1], "could not redirect the output");
      ::_exit(5);
    }
    const int code = in_child(fds[1]);
    ::close(fds[1]);
    ::_exit(code);
  }
  ::close(fds[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    result.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

}  // namespace

child_result_t run_lock_limited(std::size_t limit_bytes, const std::function<std::string()>& body) {
  return run_limited(limit_bytes, limit_bytes, false, [&](int fd) {
    try {
      write_all(fd, body());
    } catch (...) {
      write_all(fd, "the body threw");
      return 4;
    }
    return 0;
  });
}

child_result_t run_program_lock_limited(std::size_t soft_bytes, std::size_t hard_bytes,
                                        const std::vector<std::string>& argv) {
  return run_limited(soft_bytes, hard_bytes, true, [&](int fd) {
    std::vector<char*> args;
    for (const auto& arg : argv) {
      args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    write_all(fd, "could not start " + argv.at(0));
    return 127;
  });
}

std::vector<rewind_track::secure_buffer_t> hold_lockable_pages() {
  std::vector<rewind_track::secure_buffer_t> pages;
  for (int i = 0; i < 100'000; ++i) {
    rewind_track::secure_buffer_t page;
    if (!page.reserve(rewind_track::page_size())) {
      break;
    }
    pages.push_back(std::move(page));
  }
  return pages;
}

long long vm_locked_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmLck:", 0) == 0) {
      std::istringstream fields(line.substr(6));
      long long kb = -1;
      fields >> kb;
      return kb < 0 ? -1 : kb * 1024;
    }
  }
  return -1;
}

}  // namespace test
