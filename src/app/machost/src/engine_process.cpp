#include "machost/machost.h"

#include "logger.h"
#include "logging/logging.h"
#include "run_tool.h"

#include <libproc/libproc.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace machost {
namespace {

const logging::Logger platform_logger{"machost::platform"};

constexpr auto poll_step = std::chrono::milliseconds{50};
// The engine's old per-user launch agent.
constexpr const char* agent_label = "dev.tallowfen.engine";

std::string exit_text(int status) {
  if (WIFEXITED(status)) {
    return "exit status: " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "signal: " + std::to_string(WTERMSIG(status));
  }
  return "status " + std::to_string(status);
}

std::filesystem::path canonical_or_same(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  return error ? path : resolved;
}

std::optional<std::string> executable_of(int pid) {
  char buffer[PROC_PIDPATHINFO_MAXSIZE];
  if (proc_pidpath(pid, buffer, sizeof buffer) <= 0) {
    return std::nullopt;
  }
  return std::string{buffer};
}

std::optional<uid_t> user_of(int pid) {
  proc_bsdinfo info{};
  if (proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, static_cast<int>(sizeof info)) !=
      static_cast<int>(sizeof info)) {
    return std::nullopt;
  }
  return static_cast<uid_t>(info.pbi_ruid);
}

// A handle on one process that stays with it: signals through it never reach a process that
// later got the same id.
struct process_handle_t {
  int pid = 0;
  int fd = -1;
  process_handle_t(int p, int f) : pid(p), fd(f) {}
  process_handle_t(process_handle_t&& other) noexcept
      : pid(other.pid), fd(std::exchange(other.fd, -1)) {}
  process_handle_t(const process_handle_t&) = delete;
  ~process_handle_t() {
    if (fd >= 0) {
      close(fd);
    }
  }
  bool signal(int sig) const {
    return syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
  }
  bool gone() const {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) > 0 || (syscall(SYS_pidfd_send_signal, fd, 0, nullptr, 0) != 0 &&
                                      errno == ESRCH);
  }
};

} // namespace

std::optional<std::string> start_engine(HostingState& state,
                                        const std::filesystem::path& engine_path,
                                        clock_type::time_point now) {
  stop_stray_engines(engine_path);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  std::string program = engine_path.string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    const std::string error = std::strerror(failed);
    logger.warn(program + ": " + error);
    std::string message = "Couldn't start the engine (" + error + ").";
    state.last_start_error = message;
    return message;
  }
  logger.info("engine started (pid " + std::to_string(pid) + ")");
  state.child = Child{pid};
  state.last_start = now;
  state.last_start_error.reset();
  return std::nullopt;
}

std::optional<std::string> start_engine(HostingState& state,
                                        const std::filesystem::path& engine_path) {
  return start_engine(state, engine_path, clock_type::now());
}

StopClock StopClock::real() {
  return {[] { return clock_type::now(); },
          [](clock_type::duration duration) { std::this_thread::sleep_for(duration); }};
}

void stop_engine(Child child, std::chrono::milliseconds grace, const StopClock& clock) {
  kill(child.pid, SIGTERM);
  const auto deadline = clock.now() + grace;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) {
      logger.info("engine stopped (pid " + std::to_string(child.pid) + ", " + exit_text(status) +
                  ")");
      return;
    }
    if (done < 0 || clock.now() >= deadline) {
      break;
    }
    clock.sleep(poll_step);
  }
  logger.warn("engine (pid " + std::to_string(child.pid) + ") didn't stop within " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(grace).count()) +
              "s: killing it");
  // Not reaped yet, so the id still names our child.
  kill(child.pid, SIGKILL);
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool is_stray_engine(const process_entry_t& entry, const std::string& engine_path,
                     uid_t own_user, pid_t own_pid) {
  return entry.pid > 0 && entry.pid != own_pid && entry.user == own_user &&
         entry.executable == engine_path;
}

void stop_stray_engines(const std::filesystem::path& engine_path,
                        std::chrono::milliseconds grace) {
  const std::string wanted = canonical_or_same(engine_path).string();
  const int count = proc_listallpids(nullptr, 0);
  if (count <= 0) {
    return;
  }
  std::vector<int> pids(static_cast<std::size_t>(count) + 64);
  const int listed =
      proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(int)));
  pids.resize(static_cast<std::size_t>(std::max(listed, 0)));
  const pid_t own = getpid();
  const uid_t user = getuid();
  std::vector<process_handle_t> signalled;
  for (int pid : pids) {
    if (pid <= 0 || pid == own) {
      continue;
    }
    // The handle first, then the path and owner: what is read belongs to the process the
    // handle holds.
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
      continue;
    }
    process_handle_t handle{pid, fd};
    if (!is_stray_engine({pid, executable_of(pid), user_of(pid)}, wanted, user, own)) {
      continue;
    }
    if (handle.signal(SIGTERM)) {
      signalled.push_back(std::move(handle));
    }
  }
  if (signalled.empty()) {
    return;
  }
  std::string list;
  for (const auto& handle : signalled) {
    list += (list.empty() ? "" : ", ") + std::to_string(handle.pid);
  }
  platform_logger.warn("stopping engine process(es) this app didn't start: [" + list + "]");
  const auto deadline = clock_type::now() + grace;
  auto all_gone = [&] {
    return std::all_of(signalled.begin(), signalled.end(),
                       [](const process_handle_t& handle) { return handle.gone(); });
  };
  while (!all_gone() && clock_type::now() < deadline) {
    std::this_thread::sleep_for(poll_step);
  }
  for (const auto& handle : signalled) {
    if (!handle.gone()) {
      handle.signal(SIGKILL);
    }
  }
}

void remove_old_launch_agent(MacHost& host) {
  const std::string target = "gui/" + std::to_string(getuid()) + "/" + agent_label;
  auto failure = [](const ToolRun& run) -> std::optional<std::string> {
    if (!run.started) {
      return run.start_error;
    }
    if (run.status != 0) {
      auto err = trimmed(run.err);
      return err.empty() ? "exit status: " + std::to_string(run.status) : err;
    }
    return std::nullopt;
  };
  if (!failure(run_tool(host.tools().launchctl, {"print", target}))) {
    if (auto error = failure(run_tool(host.tools().launchctl, {"bootout", target}))) {
      platform_logger.warn(std::string{agent_label} + ": bootout: " + *error);
    } else {
      platform_logger.info(std::string{agent_label} + ": old launchd job removed");
    }
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    const auto plist = std::filesystem::path{home} / "Library" / "LaunchAgents" /
                       (std::string{agent_label} + ".plist");
    std::error_code error;
    if (std::filesystem::remove(plist, error)) {
      platform_logger.info(std::string{agent_label} + ": removed " + plist.string());
    } else if (error && error != std::errc::no_such_file_or_directory) {
      platform_logger.warn(std::string{agent_label} + ": " + plist.string() + ": " +
                           error.message());
    }
  }
  bool own_child = false;
  {
    std::lock_guard lock(host.lock());
    own_child = host.state().child.has_value();
  }
  if (!own_child && host.contents()) {
    stop_stray_engines(engine_executable(*host.contents()));
  }
}

std::chrono::seconds restart_delay(std::uint32_t quick_restarts) {
  const std::uint32_t exponent = std::min<std::uint32_t>(quick_restarts == 0 ? 0 : quick_restarts - 1, 5);
  return std::chrono::seconds{std::min<std::uint32_t>(1u << exponent, 30)};
}

bool watch_engine_child(MacHost& host, clock_type::time_point now) {
  std::unique_lock lock(host.lock(), std::try_to_lock);
  if (!lock.owns_lock()) {
    return false; // a switch is starting or stopping the engine: next tick
  }
  auto& state = host.state();
  bool changed = false;
  if (state.child) {
    int status = 0;
    if (waitpid(state.child->pid, &status, WNOHANG) == state.child->pid) {
      state.child.reset();
      if (now - state.last_start < std::chrono::seconds{60}) {
        if (state.quick_restarts != UINT32_MAX) {
          ++state.quick_restarts;
        }
      } else {
        state.quick_restarts = 0;
      }
      const auto delay = restart_delay(state.quick_restarts);
      logger.warn("engine exited (" + exit_text(status) + "); starting it again in " +
                  std::to_string(delay.count()) + "s");
      state.next_restart = now + delay;
      changed = true;
    }
  }
  if (state.enabled && !state.child && state.next_restart && *state.next_restart <= now) {
    state.next_restart.reset();
    if (host.has_engine()) {
      const auto before = state.last_start_error;
      if (start_engine(state, engine_executable(*host.contents()), now)) {
        state.next_restart = now + std::chrono::seconds{std::min<std::uint32_t>(
                                       1u << std::min<std::uint32_t>(state.quick_restarts, 5), 30)};
        if (state.quick_restarts != UINT32_MAX) {
          ++state.quick_restarts;
        }
      }
      changed = changed || before != state.last_start_error;
    }
  }
  return changed;
}

} // namespace machost
