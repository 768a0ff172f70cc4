// The classic player's closed statistics window on the decoder thread: publishing it into the
// statistics mailbox (snapshot with the clock, host timing, budget and round-trip facts, the
// slot under its lock, the wake-up), beside the floor of a plain copy of the same snapshot and
// beside building and writing the "stats" line on the decoder thread itself, in the same run.
// Standard output goes to /dev/null, so the write is the system call without a reader.

#include "playerbudget.h"
#include "playerstats.h"
#include "playerstatus.h"

#include "median_reporter.h"

#include <benchmark/benchmark.h>

#include <QJsonObject>

#include <cstdio>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

VIDEO_STATS closedWindow(std::uint64_t start) {
  VIDEO_STATS s{};
  s.measurementStart = start;
  s.totalFrames = 61;
  s.receivedFrames = 60;
  s.decodedFrames = 60;
  s.renderedFrames = 59;
  s.networkDroppedFrames = 1;
  s.framesWithHostProcessingLatency = 60;
  s.minHostProcessingLatency = 12;
  s.maxHostProcessingLatency = 40;
  s.totalHostProcessingLatency = 1500;
  s.totalReassemblyTime = 6000;
  s.totalDecodeTime = 120000;
  s.totalPacerTime = 30000;
  s.totalRenderTime = 60000;
  return s;
}

LatencyWindow latencyWindow() {
  LatencyWindow w;
  w.samples = 60;
  w.meanMs = 21.4;
  w.minMs = 15.2;
  w.maxMs = 33.9;
  w.p95Ms = 29.1;
  w.hostMeanMs = 3.1;
  w.decodeMeanMs = 2.0;
  return w;
}

// A budget report in the slot, as while a stream runs.
void storeBudget() {
  PlayerStatus::BudgetReport report;
  report.plan.full = QualityPlan::Picture{1080, 60, 20000};
  report.plan.budgetKbps = 20000;
  report.plan.target = QualityPlan::Picture{1080, 60, 20000};
  report.targetWidth = 1920;
  report.playsWidth = 1920;
  report.viewFacts.view = "Fit";
  report.viewFacts.screenAspect = 16.0 / 9.0;
  PlayerStatus::setBudget(report);
}

void BM_PublishWindow(benchmark::State& state) {
  storeBudget();
  PlayerStatus::startStatsThread();
  const VIDEO_STATS stats = closedWindow(1'000'000);
  const LatencyWindow latency = latencyWindow();
  std::uint64_t now = 2'000'000;
  for (auto _ : state) {
    PlayerStatus::publishVideoStats(stats, now, 0x0100, 1920, 1080, 19.8, latency);
    now += 1'000'000;
  }
  PlayerStatus::stopStatsThread();
}
BENCHMARK(BM_PublishWindow);

void BM_SnapshotCopyFloor(benchmark::State& state) {
  storeBudget();
  const VIDEO_STATS stats = closedWindow(1'000'000);
  const LatencyWindow latency = latencyWindow();
  PlayerStatus::StatsSnapshot slot;
  std::uint64_t now = 2'000'000;
  for (auto _ : state) {
    PlayerStatus::StatsSnapshot snapshot;
    snapshot.stats = stats;
    snapshot.nowUs = now;
    snapshot.videoFormat = 0x0100;
    snapshot.width = 1920;
    snapshot.height = 1080;
    snapshot.averageMbps = 19.8;
    snapshot.latency = latency;
    benchmark::DoNotOptimize(snapshot);
    slot = snapshot;
    benchmark::ClobberMemory();
    now += 1'000'000;
  }
  benchmark::DoNotOptimize(slot);
}
BENCHMARK(BM_SnapshotCopyFloor);

void BM_LineOnDecoderThread(benchmark::State& state) {
  storeBudget();
  PlayerStatus::StatsSnapshot snapshot;
  snapshot.stats = closedWindow(1'000'000);
  snapshot.nowUs = 2'000'000;
  snapshot.videoFormat = 0x0100;
  snapshot.width = 1920;
  snapshot.height = 1080;
  snapshot.averageMbps = 19.8;
  snapshot.latency = latencyWindow();
  for (auto _ : state) {
    snapshot.budgetPresent = PlayerStatus::getBudget(&snapshot.budget);
    PlayerStatus::emitEvent("stats", PlayerStatus::statsJson(snapshot));
    snapshot.nowUs += 1'000'000;
  }
}
BENCHMARK(BM_LineOnDecoderThread);

class ratio_reporter_t : public bench::median_reporter_t {
public:
  explicit ratio_reporter_t(std::ostream& out) : m_Out(out) {}

private:
  std::ostream& m_Out;
  std::string key(const Run& run) const override { return run.run_name.function_name; }
  void print_ratios() override {
    const double publish = median("BM_PublishWindow");
    const double floor = median("BM_SnapshotCopyFloor");
    const double line = median("BM_LineOnDecoderThread");
    char text[160];
    if (publish > 0 && floor > 0) {
      std::snprintf(text, sizeof(text), "\npublishing a window / plain snapshot copy, median time: %.2f\n",
                    publish / floor);
      m_Out << text;
    }
    if (publish > 0 && line > 0) {
      std::snprintf(text, sizeof(text), "building and writing the line / publishing a window, median time: %.2f\n",
                    line / publish);
      m_Out << text;
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  // The table and the ratio lines keep the first standard output; the "stats" lines the
  // player writes to its standard output go to /dev/null.
  const int table = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  std::ofstream out("/proc/self/fd/" + std::to_string(table));
  ratio_reporter_t reporter(out);
  reporter.SetOutputStream(&out);
  const int status = bench::run_benchmarks(argc, argv, reporter);
  out.flush();
  return status;
}
