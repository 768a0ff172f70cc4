#include "child_process.h"

#include <cstdio>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <fstream>
#include <map>
#include <mutex>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace test {

child_process_t::child_process_t(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env,
                                 const std::filesystem::path& output)
    : output_{output} {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv{*e};
    vars[kv.substr(0, kv.find('='))] = kv;
  }
  for (auto& kv : env) {
    vars[kv.substr(0, kv.find('='))] = kv;
  }
  std::vector<std::string> env_text;
  for (auto& [_, kv] : vars) {
    env_text.push_back(kv);
  }
  std::vector<char*> envp;
  for (auto& kv : env_text) {
    envp.push_back(kv.data());
  }
  envp.push_back(nullptr);

  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

  int rc = posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    throw std::runtime_error{"posix_spawn " + program + ": " + std::strerror(rc)};
  }
}

child_process_t::~child_process_t() {
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void child_process_t::signal(int sig) const {
  // Once reaped, the process id may already name another process.
  if (!reaped_ && pid_ > 0) {
    ::kill(pid_, sig);
  }
}

std::optional<int> child_process_t::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (reaped_) {
    return status_;
  }
  while (true) {
    int status = 0;
    auto r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
}

std::string child_process_t::output() const { return read_text(output_); }

bool child_process_t::wait_for_output(const std::string& text,
                                      std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (output().find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
  }
  return false;
}

bool child_process_t::wait_for_file(const std::filesystem::path& file,
                                    std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::error_code error;
  while (!std::filesystem::exists(file, error)) {
    if (std::chrono::steady_clock::now() > deadline || wait(std::chrono::milliseconds{0})) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  return true;
}

void child_process_t::stop(std::chrono::milliseconds grace) {
  if (reaped_) {
    return;
  }
  signal(SIGTERM);
  if (!wait(grace)) {
    signal(SIGKILL);
    wait(grace);
  }
}

bool enter_loopback_namespace() {
  if (::unshare(CLONE_NEWNET) != 0) {
    return false;
  }
  return std::system("ip link set lo up") == 0;
}

temp_dir_t::temp_dir_t() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tf-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    throw std::runtime_error{"mkdtemp failed"};
  }
  path_ = tmpl;
}

temp_dir_t::~temp_dir_t() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

bundle_copy_t::bundle_copy_t(const std::filesystem::path& bundle) {
  // Beside the bundle, on its file system, where hard links can be made.
  std::string tmpl = (bundle.parent_path() / "bundle-copy-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    throw std::runtime_error{"mkdtemp failed"};
  }
  folder_ = tmpl;
  std::filesystem::create_directories(folder_ / "Kestrove.app");
  std::filesystem::copy(bundle, folder_ / "Kestrove.app",
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::create_hard_links);
}

bundle_copy_t::~bundle_copy_t() {
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

std::string hex_of(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 0xF];
  }
  return hex;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in{path, std::ios::binary};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path());
  }
  std::ofstream out{path, std::ios::binary};
  out << text;
}

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {
bool port_free(int type, int port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

// The ports below the kernel's ephemeral range: there no outgoing connection or port-0 server of
// another test is handed one of an engine's ports between our check and the engine's bind.
std::pair<int, int> fixed_port_range() {
  int low = 32768;
  int high = 60999;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> low >> high;
  if (low - 10000 >= 2000) {
    return {10000, low};
  }
  return {high + 1 < 63000 ? high + 1 : 20000, 65536};
}

constexpr int slot_width = 32; // derived ports run from base - 5 to base + 21: 27 of a slot's 32

// The slots this process holds, by slot: the descriptor whose lock claims it.
struct slots_held_t {
  std::mutex mutex;
  std::map<int, int> fds;
};
slots_held_t& slots_held() {
  static slots_held_t held;
  return held;
}

// Claims a slot of the fixed range for this process: a lock on the slot's file, held until the
// base is released or the process ends. A port being free is not enough, since an engine a test
// stopped to start again leaves its ports free for a while, and another test's pick in that
// while would take them. The files are shared by every test of the machine's user
// (TF_TEST_PORT_SLOTS names another folder). The descriptor on success, else -1.
int claim_slot(int slot) {
  static const std::string dir = [] {
    const char* given = std::getenv("TF_TEST_PORT_SLOTS");
    return given != nullptr && *given != '\0' ? std::string{given}
                                              : "/tmp/tf-test-port-slots-" + std::to_string(::getuid());
  }();
  ::mkdir(dir.c_str(), 0700);
  const std::string path = dir + "/" + std::to_string(slot);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
} // namespace

struct file_size_limit_t::saved_t {
  rlimit limit{};
  struct sigaction action {};
};

file_size_limit_t::file_size_limit_t(std::uint64_t bytes) : saved_{std::make_unique<saved_t>()} {
  ::getrlimit(RLIMIT_FSIZE, &saved_->limit);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &saved_->action);
  rlimit limit = saved_->limit;
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  ::setrlimit(RLIMIT_FSIZE, &limit);
}

file_size_limit_t::~file_size_limit_t() {
  ::setrlimit(RLIMIT_FSIZE, &saved_->limit);
  ::sigaction(SIGXFSZ, &saved_->action, nullptr);
}

int free_base_port() {
  const auto [first, end] = fixed_port_range();
  const int first_slot = (first + slot_width - 1) / slot_width;
  const int slots = end / slot_width - first_slot;
  auto& held = slots_held();
  const std::lock_guard lock{held.mutex};
  // Every slot once, from one that depends on the process.
  const int start = static_cast<int>((static_cast<long>(::getpid()) * 37) % slots);
  for (int attempt = 0; attempt < slots; ++attempt) {
    const int slot = first_slot + (start + attempt) % slots;
    if (held.fds.count(slot) != 0) {
      continue;
    }
    const int fd = claim_slot(slot);
    if (fd < 0) {
      continue;
    }
    const int base = slot * slot_width + 5;
    bool all_free = true;
    for (int offset = -5; offset <= 21 && all_free; ++offset) {
      all_free = port_free(SOCK_STREAM, base + offset) && port_free(SOCK_DGRAM, base + offset);
    }
    if (all_free) {
      held.fds[slot] = fd;
      return base;
    }
    ::close(fd); // taken by a program that does not claim slots
  }
  throw std::runtime_error{"no free base port"};
}

void release_base_port(int base) {
  auto& held = slots_held();
  const std::lock_guard lock{held.mutex};
  const auto it = held.fds.find((base - 5) / slot_width);
  if (it != held.fds.end()) {
    ::close(it->second);
    held.fds.erase(it);
  }
}

refused_port_t::refused_port_t(const std::string& address, std::uint16_t port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
      ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
             ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    throw std::invalid_argument("not an address: " + address);
  }
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return;
  }
  if (storage.ss_family == AF_INET6) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    ::close(fd);
    return;
  }
  fd_ = fd;
  port_ = ntohs(storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&storage)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

refused_port_t::~refused_port_t() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::uint16_t refused_port() {
  static const refused_port_t held;
  if (!held.held()) {
    throw std::runtime_error("no loopback port could be bound");
  }
  return held.port();
}

bool wait_until_accepting(int port, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(port));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      if (ok) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
}

std::vector<std::string> loopback_engine_args() {
  return {"port=" + std::to_string(free_base_port()), "bind_address=127.0.0.1"};
}

std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return out;
  }
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    out += buffer;
  }
  ::pclose(pipe);
  return out;
}

std::string thread_stacks(pid_t pid) {
  // The kernel's view first, as it was before gdb stopped the threads: a thread stopped (T),
  // in an uninterruptible wait (D) or runnable for good (R) is not waiting on the program's
  // own locks.
  std::string states;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::string stat = read_text(task.path() / "stat");
    // "tid (name) state ...": the name may hold spaces and parentheses; it ends at the last ')'.
    const auto close = stat.rfind(')');
    const auto open = stat.find('(');
    if (close == std::string::npos || open == std::string::npos || close + 2 >= stat.size()) {
      continue;
    }
    states += task.path().filename().string() + " " + stat.substr(open, close - open + 1) + " " + stat[close + 2] +
              " wchan=" + read_text(task.path() / "wchan") + "\n";
  }
  const std::string stacks = shell_output("gdb -batch -nx -p " + std::to_string(pid) +
                                          " -ex 'thread apply all bt 30' 2>&1 | grep -v '^\\[New LWP'");
  if (stacks.find("\nThread ") == std::string::npos && stacks.rfind("Thread ", 0) != 0) {
    return states + "(no stacks of " + std::to_string(pid) + ": gdb could not attach)\n" + stacks;
  }
  return states + stacks;
}

} // namespace test
