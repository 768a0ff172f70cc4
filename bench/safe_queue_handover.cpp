// Packet hand-over through a mailbox queue, as between an encoder and a broadcast thread.
#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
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

// The standard library's plain form of the same hand-over: a deque under a mutex, with a
// condition variable to wake the consumer.
template <typename T> struct std_queue_t {
  void raise(T value) {
    {
      std::lock_guard lock{mutex};
      items.push_back(std::move(value));
    }
    changed.notify_one();
  }
  T pop() {
    std::unique_lock lock{mutex};
    changed.wait(lock, [&] { return !items.empty(); });
    T value = std::move(items.front());
    items.pop_front();
    return value;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> items;
};

void BM_std_raise_pop_same_thread(benchmark::State& state) {
  std_queue_t<std::unique_ptr<packet_t>> queue;
  for (auto _ : state) {
    queue.raise(std::make_unique<packet_t>());
    benchmark::DoNotOptimize(queue.pop());
  }
}
BENCHMARK(BM_std_raise_pop_same_thread);

void BM_std_handover_between_threads(benchmark::State& state) {
  const auto burst = static_cast<int>(state.range(0));
  std_queue_t<std::unique_ptr<packet_t>> queue;
  std_queue_t<int> go;
  std::jthread producer{[&] {
    while (const int n = go.pop()) {
      for (int i = 0; i < n; ++i) {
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
  go.raise(0);
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_std_handover_between_threads)->Arg(1)->Arg(30)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
  bench::pairs_reporter_t reporter{{
      {"median per packet on one thread: mailbox queue / deque, mutex and condition variable",
       "BM_raise_pop_same_thread", "BM_std_raise_pop_same_thread", "ns"},
      {"median per hand-over of one packet between threads: mailbox queue / deque, mutex and condition variable",
       "BM_handover_between_threads/1", "BM_std_handover_between_threads/1", "ns"},
      {"median per burst of 30 packets between threads: mailbox queue / deque, mutex and condition variable",
       "BM_handover_between_threads/30", "BM_std_handover_between_threads/30", "ns"},
  }};
  return bench::run_benchmarks(argc, argv, reporter);
}
