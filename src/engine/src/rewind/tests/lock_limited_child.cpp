#include "rewind/tests/lock_limited_child.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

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
  ::prctl(PR_CAPBSET_DROP, CAP_IPC_LOCK, 0, 0, 0);
  return true;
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

}  // namespace

child_result_t run_lock_limited(std::size_t limit_bytes, const std::function<std::string()>& body) {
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
    const rlimit limit{limit_bytes, limit_bytes};
    if (!drop_ipc_lock()) {
      write_all(fds[1], "could not drop CAP_IPC_LOCK");
      ::_exit(2);
    }
    if (::setrlimit(RLIMIT_MEMLOCK, &limit) != 0) {
      write_all(fds[1], "could not set RLIMIT_MEMLOCK");
      ::_exit(3);
    }
    int code = 0;
    try {
      write_all(fds[1], body());
    } catch (...) {
      write_all(fds[1], "the body threw");
      code = 4;
    }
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
