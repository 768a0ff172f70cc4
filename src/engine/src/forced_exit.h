#pragma once
// The forced-exit watchdog that every SIGINT or SIGTERM arms.
//
// It runs on a thread of its own rather than on the task pool: a shutdown that hangs
// inside a task-pool job would otherwise also hold back the watchdog that guards it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace lifetime {

class forced_exit_t {
public:
  using clock = std::chrono::steady_clock;

  // action runs once, on the watchdog's thread, when an armed deadline passes.
  explicit forced_exit_t(std::function<void()> action);
  ~forced_exit_t();
  forced_exit_t(const forced_exit_t&) = delete;
  forced_exit_t& operator=(const forced_exit_t&) = delete;

  // Adds a deadline of now + delay; the earliest armed deadline counts.
  void arm(clock::duration delay);

  // Drops every deadline that has not passed yet and ends the thread. Later arms are
  // ignored: the shutdown got far enough.
  void disarm();

private:
  void run();

  std::function<void()> action_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<clock::time_point> deadline_;
  bool disarmed_ = false;
  std::thread thread_;
};

} // namespace lifetime
