// Packet hand-over through a mailbox queue, as between an encoder and a broadcast thread.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/thread_safe.h"

namespace {

struct packet_t {
  std::vector<std::uint8_t> data;
};

// One element at a time on the same thread: the cost of the lock and the move.
void BM_raise_pop_same_thread(benchmark::State& state) {
  safe::queue_t<std::unique_ptr<packet_t>> queue{30};
  for (auto _ : state) {
    queue.raise(std::make_unique<packet_t>());
    benchmark::DoNotOptimize(queue.pop());
  }
}
BENCHMARK(BM_raise_pop_same_thread);

// A producer thread raises a burst; the consumer pops it with waking in between.
void BM_handover_between_threads(benchmark::State& state) {
  const auto burst = static_cast<int>(state.range(0));
  safe::queue_t<std::unique_ptr<packet_t>> queue{static_cast<std::uint32_t>(burst)};
  safe::queue_t<int> go{1};
  std::jthread producer{[&] {
    while (auto n = go.pop()) {
      for (int i = 0; i < *n; ++i) {
        queue.raise(std::make_unique<packet_t>());
      }
    }
  }};
  for (auto _ : state) {
    go.raise(burst);
    for (int i = 0; i < burst; ++i) {
      benchmark::DoNotOptimize(queue.pop());
    }
  }
  go.stop();
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_handover_between_threads)->Arg(1)->Arg(30)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
