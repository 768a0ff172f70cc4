// The per-frame cost of the stage statistics behind the 0x5632 summary: one stats_t::record
// of a frame with every stage known, against one steady-clock read, which the sender already
// pays several times per frame.
#include <benchmark/benchmark.h>

#include <chrono>

#include "budget/frame_timing.h"
#include "median_reporter.h"

namespace {

using namespace std::chrono_literals;

void stats_record(benchmark::State& state) {
  frame_timing::stats_t stats;
  const auto t0 = std::chrono::steady_clock::now();
  frame_timing::frame_record_t r;
  r.capture = t0;
  r.encode_start = t0 + 1ms;
  r.encode_end = t0 + 4ms;
  r.packetised = t0 + 4500us;
  r.sent = t0 + 5ms;
  for (auto _ : state) {
    stats.record(r);
    benchmark::DoNotOptimize(stats.frames);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(stats_record);

void steady_clock_read(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::chrono::steady_clock::now());
  }
}
BENCHMARK(steady_clock_read);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per frame: stats_t::record / one steady-clock read", "stats_record/",
                "steady_clock_read/", "ns");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
