// Push-to-run latency of the task pool's single worker, the path of decoded input.
#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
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

BENCHMARK_MAIN();
