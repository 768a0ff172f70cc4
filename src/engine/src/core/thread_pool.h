#pragma once
// The task pool with its worker threads. The engine runs it with one worker, so tasks run
// one after the other on the same thread: a low-latency hand-over, not a compute pool.
//
// Lock order: the pool lock before the task mutex, never the other way round. push and
// pushDelayed hold the pool lock across the insertion and the wake-up, and a worker tests
// for work and starts waiting under the same lock, so no wake-up is lost in between.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/thread_name.h"
#include "core/task_pool.h"

namespace thread_pool_util {

class ThreadPool : public task_pool_util::TaskPool {
public:
  ThreadPool() = default;

  // Tasks still queued here are destroyed without running, which breaks their futures.
  ~ThreadPool() override {
    if (continue_) {
      stop();
      join();
    }
  }

  // Queues an immediate task and wakes one worker.
  template <class Function, class... Args> auto push(Function&& f, Args&&... args) {
    std::lock_guard lg{lock_};
    auto future = TaskPool::push(std::forward<Function>(f), std::forward<Args>(args)...);
    cv_.notify_one();
    return future;
  }

  // Queues a delayed task and wakes every worker, so each re-computes how long to sleep.
  template <class Function, class Rep, class Period, class... Args>
  auto pushDelayed(Function&& f, std::chrono::duration<Rep, Period> delay, Args&&... args) {
    std::lock_guard lg{lock_};
    auto result =
        TaskPool::pushDelayed(std::forward<Function>(f), delay, std::forward<Args>(args)...);
    cv_.notify_all();
    return result;
  }

  // Starts n workers under that thread name. Ignored while the pool runs; workers of an
  // earlier run that were stopped but not joined are joined first, so they cannot be mistaken
  // for live ones.
  void start(std::size_t n, std::string name = "TaskPool::worker") {
    if (continue_) {
      return;
    }
    join();
    name_ = std::move(name);
    continue_ = true;
    threads_.clear();
    threads_.resize(n);
    for (auto& t : threads_) {
      t = std::jthread{[this] { worker_main(); }};
    }
  }

  // Waits until no immediate task is queued or running; delayed tasks not yet due are not
  // waited for. What a task held is released before it counts as done.
  void drain() {
    std::unique_lock ul{lock_};
    idle_.wait(ul, [&] { return busy_ == 0 && !ready(); });
  }

  // Workers finish the tasks that are due (all immediate ones, delayed ones whose deadline
  // has passed) and leave; delayed tasks that are not yet due stay queued.
  void stop() {
    std::lock_guard lg{lock_};
    continue_ = false;
    cv_.notify_all();
  }

  void join() {
    for (auto& t : threads_) {
      if (t.joinable()) {
        t.join();
      }
    }
  }

  // For callers that run their job themselves when the pool is not running.
  bool running() {
    std::lock_guard lg{lock_};
    return continue_;
  }

private:
  // Taken under the pool lock together with the busy count, so that drain never sees a task
  // that left the queue but has not started counting.
  std::optional<__task> take() {
    std::lock_guard lg{lock_};
    auto task = pop();
    if (task) {
      ++busy_;
    }
    return task;
  }

  void run_taken(__task task) {
    task->run();
    task.reset();
    std::lock_guard lg{lock_};
    if (--busy_ == 0 && !ready()) {
      idle_.notify_all();
    }
  }

  void worker_main() {
    platf::set_thread_name(name_);
    while (continue_) {
      if (auto task = take()) {
        run_taken(std::move(*task));
        continue;
      }

      std::unique_lock ul{lock_};
      if (ready()) {
        continue;
      }
      if (!continue_) {
        break;
      }
      if (auto deadline = next()) {
        cv_.wait_until(ul, *deadline);
      } else {
        cv_.wait(ul);
      }
    }

    while (auto task = take()) {
      run_taken(std::move(*task));
    }
  }

  std::vector<std::jthread> threads_;
  std::string name_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::size_t busy_ = 0; // tasks taken and not yet done, under lock_
  std::mutex lock_;
  std::atomic<bool> continue_{false};
};

} // namespace thread_pool_util
