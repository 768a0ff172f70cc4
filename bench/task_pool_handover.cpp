// Push-to-run latency of the task pool's single worker, the path of decoded input.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/thread_pool.h"

namespace {

void BM_push_and_wait(benchmark::State& state) {
  thread_pool_util::ThreadPool pool;
  pool.start(1);
  for (auto _ : state) {
    pool.push([] { return 1; }).get();
  }
  pool.stop();
  pool.join();
}
BENCHMARK(BM_push_and_wait)->UseRealTime();

// The floor of a hand-over to one worker: a standard thread taking tasks off a deque under a
// mutex, woken by a condition variable, each task's result through a future.
void BM_std_worker_push_and_wait(benchmark::State& state) {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::packaged_task<int()>> tasks;
  bool stopping = false;
  std::jthread worker{[&] {
    std::unique_lock lock{mutex};
    while (true) {
      changed.wait(lock, [&] { return stopping || !tasks.empty(); });
      if (tasks.empty()) {
        return;
      }
      auto task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }};
  for (auto _ : state) {
    std::packaged_task<int()> task{[] { return 1; }};
    auto result = task.get_future();
    {
      std::lock_guard lock{mutex};
      tasks.push_back(std::move(task));
    }
    changed.notify_one();
    benchmark::DoNotOptimize(result.get());
  }
  {
    std::lock_guard lock{mutex};
    stopping = true;
  }
  changed.notify_one();
}
BENCHMARK(BM_std_worker_push_and_wait)->UseRealTime();

// A handful of armed timers (key repeats, watchdogs) and one cancelled per iteration.
void BM_push_delayed_and_cancel(benchmark::State& state) {
  thread_pool_util::ThreadPool pool;
  pool.start(1);
  std::vector<task_pool_util::task_id_t> armed;
  for (int i = 0; i < 8; ++i) {
    armed.push_back(pool.pushDelayed([] {}, std::chrono::seconds{60 + i}).task_id);
  }
  for (auto _ : state) {
    auto timer = pool.pushDelayed([] {}, std::chrono::seconds{30});
    benchmark::DoNotOptimize(pool.cancel(timer.task_id));
  }
  for (auto id : armed) {
    pool.cancel(id);
  }
  pool.stop();
  pool.join();
}
BENCHMARK(BM_push_delayed_and_cancel);

} // namespace

int main(int argc, char** argv) {
  bench::pairs_reporter_t reporter{{
      {"median per task pushed and waited for: task pool / a standard thread with a deque and a future",
       "BM_push_and_wait", "BM_std_worker_push_and_wait", "ns"},
  }};
  return bench::run_benchmarks(argc, argv, reporter);
}
