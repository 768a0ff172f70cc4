#pragma once
// Owns one object and serialises all work on it behind one lock. Work either runs
// directly under the lock, or is scheduled: tried at once (or after a first interval) and
// then re-tried on the scheduler's own thread after each interval of a list, the last
// interval repeating, until the function asks to stop or is replaced.

#include "libdisplaydevice/logging.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

namespace display_device {

// The handle through which a running function asks to stop; the clean-up runs when the
// token is destroyed after a stop was requested.
class SchedulerStopToken {
public:
  explicit SchedulerStopToken(std::function<void()> cleanup);
  ~SchedulerStopToken();
  SchedulerStopToken(const SchedulerStopToken&) = delete;
  SchedulerStopToken& operator=(const SchedulerStopToken&) = delete;

  void requestStop();
  [[nodiscard]] bool stopRequested() const;

private:
  bool m_stop_requested{false};
  std::function<void()> m_cleanup;
};

// What a scheduler's intervals are measured on: the steady clock, unless a test gives a
// clock of its own.
class SchedulerClock {
public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~SchedulerClock() = default;
  [[nodiscard]] virtual time_point now() = 0;
  // Waits on `cv` (its mutex held by `lock`) until `wake()` or until this clock reaches
  // `deadline`.
  virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         time_point deadline, const std::function<bool()>& wake) = 0;
};

std::shared_ptr<SchedulerClock> steadySchedulerClock();

struct SchedulerOptions {
  enum class Execution {
    run_now,        // run once on the caller's thread, then retry after the intervals
    sleep_then_run, // sleep the first interval on the caller's thread, then as run_now
    schedule_only,  // first run on the worker after the first interval
  };
  std::vector<std::chrono::milliseconds> retry_intervals;
  Execution start_mode{Execution::run_now};
};

namespace detail {
// One error-level entry: the message, " Error:\n" and the exception's text.
void logSchedulerException(const std::exception& error, const char* message);

inline std::chrono::nanoseconds saturatingNanoseconds(std::chrono::milliseconds duration) {
  using rep = std::chrono::nanoseconds::rep;
  constexpr auto max_ms = std::numeric_limits<rep>::max() / 1'000'000;
  if (duration.count() > max_ms) {
    return std::chrono::nanoseconds{std::numeric_limits<rep>::max()};
  }
  return std::chrono::duration_cast<std::chrono::nanoseconds>(duration);
}
} // namespace detail

template <class T> class RetryScheduler final {
public:
  explicit RetryScheduler(std::unique_ptr<T> iface,
                          std::shared_ptr<SchedulerClock> clock = steadySchedulerClock())
      : m_iface{std::move(iface)}, m_clock{std::move(clock)} {
    if (!m_iface) {
      throw std::invalid_argument{"Nullptr interface provided in RetryScheduler!"};
    }
    if (!m_clock) {
      throw std::invalid_argument{"Nullptr clock provided in RetryScheduler!"};
    }
    m_keep_running = true;
    m_thread = std::thread{&RetryScheduler::workerLoop, this};
  }

  ~RetryScheduler() {
    {
      std::lock_guard lock{m_mutex};
      m_interrupt = true;
      m_keep_running = false;
    }
    m_cv.notify_one();
    m_thread.join();
    m_retry_function = nullptr;
    m_pending_intervals.clear();
    m_iface.reset();
  }

  RetryScheduler(const RetryScheduler&) = delete;
  RetryScheduler& operator=(const RetryScheduler&) = delete;

  // Replaces the scheduled work. Only its own argument checks throw.
  void schedule(std::function<void(T&, SchedulerStopToken&)> exec_fn,
                const SchedulerOptions& options) {
    if (!exec_fn) {
      throw std::invalid_argument{"Empty callback function provided in RetryScheduler::schedule!"};
    }
    if (options.retry_intervals.empty()) {
      throw std::invalid_argument{
          "At least 1 sleep duration must be specified in RetryScheduler::schedule!"};
    }
    for (const auto& interval : options.retry_intervals) {
      if (interval.count() <= 0) {
        throw std::invalid_argument{
            "All of the durations specified in RetryScheduler::schedule must be larger than a 0!"};
      }
    }

    std::lock_guard lock{m_mutex};
    SchedulerStopToken stop_token{makeStopCallback()};
    auto intervals = options.retry_intervals;
    try {
      if (options.start_mode == SchedulerOptions::Execution::sleep_then_run) {
        const auto first = intervals.front();
        if (intervals.size() > 1) {
          intervals.erase(intervals.begin());
        }
        std::mutex sleep_mutex;
        std::condition_variable never_woken;
        std::unique_lock sleep_lock{sleep_mutex};
        m_clock->waitUntil(sleep_lock, never_woken,
                           m_clock->now() + detail::saturatingNanoseconds(first),
                           [] { return false; });
        exec_fn(*m_iface, stop_token);
      } else if (options.start_mode == SchedulerOptions::Execution::run_now) {
        exec_fn(*m_iface, stop_token);
      }
    } catch (const std::exception& error) {
      stop_token.requestStop();
      detail::logSchedulerException(
          error, "Exception thrown in the RetryScheduler::schedule. Stopping scheduler.");
    }

    if (!stop_token.stopRequested()) {
      m_retry_function = std::move(exec_fn);
      m_pending_intervals = std::move(intervals);
      m_interrupt = true;
      m_cv.notify_one();
    }
    // A requested stop runs the stop callback here, dropping any earlier work too.
  }

  // Runs a function on the object under the lock and returns its result.
  template <class Fn>
  requires std::is_invocable_v<Fn, T&>
  auto run_locked(Fn&& exec_fn) {
    std::lock_guard lock{m_mutex};
    return std::forward<Fn>(exec_fn)(*m_iface);
  }

  // As above, with a stop token: a function that requests stop cancels the scheduled work
  // when the token goes, still under the lock.
  template <class Fn>
  requires std::is_invocable_v<Fn, T&, SchedulerStopToken&>
  auto run_locked(Fn&& exec_fn) {
    std::lock_guard lock{m_mutex};
    SchedulerStopToken stop_token{makeStopCallback()};
    return std::forward<Fn>(exec_fn)(*m_iface, stop_token);
  }

private:
  // Called with the lock held.
  std::function<void()> makeStopCallback() {
    return [this]() {
      if (m_retry_function) {
        m_pending_intervals.clear();
        m_retry_function = nullptr;
        m_interrupt = true;
        m_cv.notify_one();
      }
    };
  }

  void workerLoop() {
    std::unique_lock lock{m_mutex};
    while (m_keep_running) {
      m_interrupt = false;
      if (m_pending_intervals.empty()) {
        m_cv.wait(lock, [this]() { return m_interrupt; });
        continue;
      }

      std::chrono::milliseconds wait{};
      if (m_pending_intervals.size() > 1) {
        wait = m_pending_intervals.front();
        m_pending_intervals.erase(m_pending_intervals.begin());
      } else {
        wait = m_pending_intervals.front();
      }

      const auto deadline = m_clock->now() + detail::saturatingNanoseconds(wait);
      m_clock->waitUntil(lock, m_cv, deadline, [this]() { return m_interrupt; });
      if (m_interrupt) {
        continue;
      }

      try {
        SchedulerStopToken stop_token{[this]() {
          m_pending_intervals.clear();
          m_retry_function = nullptr;
        }};
        if (!m_retry_function) {
          throw std::logic_error{"bad_function_call"};
        }
        m_retry_function(*m_iface, stop_token);
      } catch (const std::exception& error) {
        detail::logSchedulerException(
            error, "Exception thrown in the RetryScheduler thread. Stopping scheduler.");
        m_pending_intervals.clear();
        m_retry_function = nullptr;
      }
    }
  }

  std::unique_ptr<T> m_iface;
  std::shared_ptr<SchedulerClock> m_clock;
  std::vector<std::chrono::milliseconds> m_pending_intervals;
  std::function<void(T&, SchedulerStopToken&)> m_retry_function{nullptr};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_interrupt{false};
  bool m_keep_running{true};
  std::thread m_thread;
};

} // namespace display_device
