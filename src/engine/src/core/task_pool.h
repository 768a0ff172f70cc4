#pragma once
// Task queues of the engine's task pool: immediate tasks, run in push order, and delayed
// tasks, run once their steady-clock deadline has passed. Immediate tasks always go
// first. The worker threads live in thread_pool.h.

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace task_pool_util {

class _ImplBase {
public:
  virtual ~_ImplBase() = default;
  virtual void run() = 0;
};

// Wraps a packaged task: its result, or what it throws, goes into the future.
template <class Function> class _Impl : public _ImplBase {
public:
  explicit _Impl(Function&& f) : func_{std::move(f)} {}
  void run() override { func_(); }

private:
  Function func_;
};

// The identity of a queued delayed task: its address, never dereferenced by callers.
using task_id_t = const _ImplBase*;

template <class R> struct timer_task_t {
  task_id_t task_id;
  std::future<R> future;
};

namespace detail {

// Delays beyond this are clamped so that now + delay stays far from overflow.
inline constexpr std::chrono::nanoseconds max_delay{std::chrono::hours{24 * 365 * 100}};

template <class Rep, class Period>
std::chrono::nanoseconds to_delay(std::chrono::duration<Rep, Period> delay) {
  using namespace std::chrono;
  // Range checks in a wide type, so that no count of any unit can overflow.
  const auto ns = duration<long double, std::nano>(delay).count();
  const auto limit = static_cast<long double>(max_delay.count());
  if (ns != ns) {
    return nanoseconds::zero();
  }
  if (ns >= limit) {
    return max_delay;
  }
  if (ns <= -limit) {
    return -max_delay;
  }
  if constexpr (std::is_floating_point_v<Rep>) {
    return nanoseconds{static_cast<nanoseconds::rep>(ns)};
  } else {
    return duration_cast<nanoseconds>(delay);
  }
}

// Binds the arguments the way std::bind does (decayed copies, passed as lvalues), without
// its placeholder rules.
template <class Function, class... Args> auto bind(Function&& f, Args&&... args) {
  return [f = std::forward<Function>(f), ... args = std::forward<Args>(args)]() mutable {
    return std::invoke(f, args...);
  };
}

template <class Function, class... Args>
using result_t = std::invoke_result_t<std::decay_t<Function>&, std::decay_t<Args>&...>;

} // namespace detail

class TaskPool {
public:
  using __task = std::unique_ptr<_ImplBase>;
  using task_id_t = task_pool_util::task_id_t;
  using steady_clock_t = std::chrono::steady_clock;
  using time_point_t = std::chrono::time_point<steady_clock_t, std::chrono::nanoseconds>;

  TaskPool() = default;
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;
  virtual ~TaskPool() = default;

  template <class Function, class... Args>
  std::future<detail::result_t<Function, Args...>> push(Function&& f, Args&&... args) {
    auto [task, future] = make_task(std::forward<Function>(f), std::forward<Args>(args)...);
    std::lock_guard lg{task_mutex_};
    tasks_.emplace_back(std::move(task));
    return std::move(future);
  }

  // Runs once the steady clock reaches now + delay. Of two tasks with the same deadline,
  // the one pushed later runs first.
  template <class Function, class Rep, class Period, class... Args>
  timer_task_t<detail::result_t<Function, Args...>>
  pushDelayed(Function&& f, std::chrono::duration<Rep, Period> delay, Args&&... args) {
    const auto deadline = time_point_t{steady_clock_t::now()} + detail::to_delay(delay);
    auto [task, future] = make_task(std::forward<Function>(f), std::forward<Args>(args)...);
    const task_id_t id = task.get();
    insert_delayed(deadline, std::move(task));
    return {id, std::move(future)};
  }

  // Removes a queued delayed task, whose future then reports a broken promise. False when
  // no queued delayed task has that id (started, run, or never delayed).
  bool cancel(task_id_t id) {
    std::lock_guard lg{task_mutex_};
    auto it = std::find_if(timer_tasks_.begin(), timer_tasks_.end(),
                           [id](const auto& entry) { return entry.second.get() == id; });
    if (it == timer_tasks_.end()) {
      return false;
    }
    timer_tasks_.erase(it);
    return true;
  }

  // The next task to run: the oldest immediate task, else a delayed task that is due.
  std::optional<__task> pop() {
    std::lock_guard lg{task_mutex_};
    if (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      return task;
    }
    if (!timer_tasks_.empty() && timer_tasks_.back().first <= steady_clock_t::now()) {
      auto task = std::move(timer_tasks_.back().second);
      timer_tasks_.pop_back();
      return task;
    }
    return std::nullopt;
  }

  // An immediate task exists, or a delayed one is due.
  bool ready() {
    std::lock_guard lg{task_mutex_};
    return !tasks_.empty() ||
           (!timer_tasks_.empty() && timer_tasks_.back().first <= steady_clock_t::now());
  }

  // The earliest deadline of the delayed tasks, if there are any.
  std::optional<time_point_t> next() {
    std::lock_guard lg{task_mutex_};
    if (timer_tasks_.empty()) {
      return std::nullopt;
    }
    return timer_tasks_.back().first;
  }

protected:
  // Keeps the delayed tasks sorted by descending deadline, so the one due first is at the
  // back: the new task goes before the first one whose deadline is strictly earlier.
  void insert_delayed(time_point_t deadline, __task task) {
    std::lock_guard lg{task_mutex_};
    auto it = std::find_if(timer_tasks_.begin(), timer_tasks_.end(),
                           [deadline](const auto& entry) { return entry.first < deadline; });
    timer_tasks_.emplace(it, deadline, std::move(task));
  }

private:
  template <class Function, class... Args> static auto make_task(Function&& f, Args&&... args) {
    using R = detail::result_t<Function, Args...>;
    std::packaged_task<R()> packaged{
        detail::bind(std::forward<Function>(f), std::forward<Args>(args)...)};
    auto future = packaged.get_future();
    __task task = std::make_unique<_Impl<std::packaged_task<R()>>>(std::move(packaged));
    return std::pair{std::move(task), std::move(future)};
  }

  std::deque<__task> tasks_;
  std::vector<std::pair<time_point_t, __task>> timer_tasks_;
  std::mutex task_mutex_;
};

} // namespace task_pool_util
