#pragma once
// The pieces of the owner watch and the restart: who owns the engine, watching one process
// for its exit, and the restart supervisor routine.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

namespace platf::macos {

inline constexpr const char* supervisor_pid_variable = "TALLOWFEN_SUPERVISOR_PID";
// The exit code that asks a supervisor to start the engine again.
inline constexpr int restart_exit_code = 212;

// The parent's id when text is exactly its decimal id (and the parent is not the init
// process); empty otherwise, and when text is absent.
std::optional<pid_t> parse_supervisor(const char* text, pid_t parent);

// True when own_path lies in the Contents/Helpers folder of an application bundle and
// parent_path is that bundle's main executable (Contents/MacOS/<name>).
bool is_enclosing_app(std::string_view own_path, std::string_view parent_path);

enum class restart_kind_e : int {
  reexecute = 0,           // replace the process image in place
  supervise = 1,           // run under a supervisor of our own
  exit_for_supervisor = 2, // exit with restart_exit_code; the supervisor starts us again
};
restart_kind_e restart_kind(bool wants_supervisor, bool supervised);

// Watches one process for its exit and runs the action once, on a thread of its own, when
// it exits (at once when it is gone already). Destruction ends the watch.
class parent_watch_t {
public:
  parent_watch_t(pid_t pid, std::function<void()> action);
  ~parent_watch_t();
  parent_watch_t(const parent_watch_t&) = delete;
  parent_watch_t& operator=(const parent_watch_t&) = delete;

  // False when the watch could not be set up; it then never acts.
  bool active() const { return wake_fd_ >= 0; }

private:
  // Wakes the watcher at destruction; negative when none could be made (an inert watch).
  int wake_fd_ = -1;
  std::thread watcher_;
};

// Runs path with argv as a child in a process group of its own, again and again while it
// exits with restart_exit_code, forwarding SIGINT, SIGTERM and SIGHUP to it; then ends the
// process with the child's code (128 + signal number when a signal ended it).
[[noreturn]] void supervise(const std::string& path, char* const* argv);

} // namespace platf::macos
