// The classic player's latency tracker on the per-frame path: a frame opened at decode and
// closed at render, with the CSV log open (one line formatted into the reserved buffer), beside
// the floor of that work, formatting the same line into a stack buffer. The tracker's path
// must not allocate; its cost over the floor is the ring search, the stage sums and the lock.

#include "latencytracker.h"

#include "median_reporter.h"

#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>

#include <unistd.h>

namespace {

FrameTimes timesAt(std::uint64_t capture) {
  FrameTimes t;
  t.captureLocalUs = capture;
  t.hostUs = 1500;
  t.firstPacketUs = capture + 4000;
  t.queuedUs = t.firstPacketUs + 1200;
  t.decodedUs = t.queuedUs + 2500;
  return t;
}

void BM_TrackerFrame(benchmark::State& state) {
  char path[] = "/tmp/bench_latency_XXXXXX";
  const int fd = mkstemp(path);
  close(fd);
  LatencyTracker tracker;
  tracker.openLog(path);
  std::uint32_t rtp = 0;
  std::uint64_t capture = 1'000'000;
  int frames = 0;
  for (auto _ : state) {
    const FrameTimes t = timesAt(capture);
    tracker.onDecoded(rtp, t);
    tracker.onRendered(rtp, t.decodedUs + 300, t.decodedUs + 1300);
    rtp += 1500;
    capture += 16667;
    // The decoder closes a window and flushes once a second: every 60 frames at 60 FPS.
    if (++frames == 60) {
      state.PauseTiming();
      benchmark::DoNotOptimize(tracker.closeWindow());
      tracker.flushLog();
      frames = 0;
      state.ResumeTiming();
    }
  }
  tracker.closeLog();
  std::remove(path);
}
BENCHMARK(BM_TrackerFrame);

void BM_LineFormatFloor(benchmark::State& state) {
  std::uint32_t rtp = 0;
  std::uint64_t capture = 1'000'000;
  char line[256];
  for (auto _ : state) {
    const FrameTimes t = timesAt(capture);
    const int n = std::snprintf(line, sizeof(line),
                                "%" PRIu32 ",%" PRIu64 ",%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64 ",%" PRId64
                                ",%" PRId64 ",%" PRId64 ",%" PRId64 "\n",
                                rtp, t.captureLocalUs, std::int64_t{t.hostUs}, std::int64_t{2500}, std::int64_t{1200},
                                std::int64_t{2500}, std::int64_t{300}, std::int64_t{1000}, std::int64_t{-1},
                                std::int64_t{13000});
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(line);
    rtp += 1500;
    capture += 16667;
  }
}
BENCHMARK(BM_LineFormatFloor);

class ratio_reporter_t : public bench::median_reporter_t {
  std::string key(const Run& run) const override { return run.run_name.function_name; }
  void print_ratios() override {
    const double ours = median("BM_TrackerFrame");
    const double floor = median("BM_LineFormatFloor");
    if (ours > 0 && floor > 0) {
      std::printf("\ntracker frame / CSV line formatting alone, median time: %.2f\n", ours / floor);
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
