#pragma once
// A child program the app runs: its standard streams as asked, waits bounded by a deadline,
// and a kill. A child still running when its handle goes is killed and reaped, so no caller
// that gives up leaves a process behind.

#include "core/wait_clock.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

namespace core {

enum class Stdio { null, pipe };

struct SpawnOptions {
  Stdio in = Stdio::null;
  Stdio out = Stdio::pipe;
  Stdio err = Stdio::null;
};

struct ExitStatus {
  bool exited_normally = false; // false: ended by a signal
  int code = 0;                 // the exit code, or the signal's number
  bool success() const { return exited_normally && code == 0; }
};

class ChildProcess {
public:
  using clock = std::chrono::steady_clock;

  // Starts `program` with `args` (the program's own path is argv[0]); the spawn's error text
  // when it can't start.
  static std::variant<ChildProcess, std::string> spawn(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       SpawnOptions options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return m_pid; }
  // The parent's ends of the piped streams; -1 when not piped or already taken. The caller
  // owns a taken descriptor.
  int take_stdin() { return take(m_in); }
  int take_stdout() { return take(m_out); }
  int take_stderr() { return take(m_err); }

  // The status once the child has ended; none while it runs past `deadline` on `time`.
  std::optional<ExitStatus> wait_until(clock::time_point deadline,
                                       WaitClock& time = WaitClock::steady());
  ExitStatus wait() { return *wait_until(clock::time_point::max()); }
  // SIGKILL to the child and its process group; the child still has to be waited for.
  void kill();

private:
  ChildProcess() = default;
  static int take(int& fd) {
    const int taken = fd;
    fd = -1;
    return taken;
  }
  void release();

  pid_t m_pid = -1;
  int m_pidfd = -1;
  int m_in = -1;
  int m_out = -1;
  int m_err = -1;
  std::optional<ExitStatus> m_status;
};

// A run to its end with standard output and error collected.
struct CollectedRun {
  std::optional<std::string> start_error; // the program could not start
  bool timed_out = false;                 // killed at the deadline
  std::optional<ExitStatus> status;       // how it ended, when it ended by itself
  std::string out;
  std::string err;
};

// Runs `program` with no standard input, collecting both outputs until it ends or the
// deadline passes on `time` (then it is killed and reaped).
CollectedRun run_collect(const std::filesystem::path& program, const std::vector<std::string>& args,
                         ChildProcess::clock::time_point deadline,
                         WaitClock& time = WaitClock::steady());

} // namespace core
