// The statistics work the second player's decoder thread does per frame, against decoding the
// frame, in the same run:
//   frame_work  latency tracking of one frame (decoded, rendered and displayed reports, its
//               CSV line into the log buffer), the received-bytes meter, and once every 60
//               frames the window close, the log flush, the bitrate average, the budget report
//               and the snapshot handed to the stats thread (amortised per frame);
//   stats_line  the stats thread's rendering of one "stats" line, off the decoder thread;
//   libavcodec  bare libavcodec decoding a 60-frame 1080p H.264 stream made in-process by
//               libx264 as the host's low-latency encoder would, frame by frame.
// Ends with frame_work / libavcodec, which must stay a small fraction.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <benchmark/benchmark.h>

#include "h264_stream.h"
#include "median_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kp_budget/bandwidth.h"
#include "kp_app/session.h"
#include "kp_budget/live_budget.h"
#include "kp_stats/stats.h"

namespace {

using namespace kestrove_player;

constexpr int width = bench::h264_width;
constexpr int height = bench::h264_height;


void BM_decode_libavcodec(benchmark::State& state) {
  bench::decode_with_libavcodec(state);
}

class NullSink final : public status::StatusSink {
public:
  void line(std::string_view bytes) override { benchmark::DoNotOptimize(bytes.data()); }
};

std::unique_ptr<live_budget::LiveBudget> started_budget() {
  live_budget::BudgetOptions options;
  options.auto_tuning = true;
  auto budget = std::make_unique<live_budget::LiveBudget>(options);
  live_budget::HostFacts facts;
  facts.display_width = width;
  facts.display_height = height;
  facts.display_fps = 60;
  budget->seed_facts(facts);
  session::StreamPrefs prefs;
  const auto plan = budget->plan_launch(prefs, width, height, 60);
  budget->stream_started(plan.fps, plan.bitrate_kbps, 0x0001, 1000);
  return budget;
}

void BM_frame_work(benchmark::State& state) {
  const auto log_path = std::filesystem::temp_directory_path() / ("kp_bench_latency_" + std::to_string(::getpid()) + ".csv");
  latency::LatencyTracker tracker;
  tracker.set_reports_display_time(true);
  if (tracker.open_log(log_path.string())) {
    state.SkipWithError("latency log");
    return;
  }
  bandwidth::BandwidthTracker meter(10, 250);
  const auto budget = started_budget();
  stats::StatsThread thread = stats::StatsThread::start(std::make_shared<NullSink>());
  stats::StatsSnapshot snapshot;
  std::uint64_t now = 10'000'000;
  std::uint32_t rtp = 0;
  for (auto _ : state) {
    now += 16'667;
    rtp += 1500;
    tracker.on_decoded(rtp, {now - 9000, now - 7000, now - 5000, now - 2000, 1500});
    meter.add_bytes(41'000, now);
    tracker.on_rendered(rtp, now - 1000, now - 200);
    tracker.on_displayed(rtp, now + 8000);
    if (rtp % (1500 * 60) == 0) {
      snapshot.latency = tracker.close_window();
      tracker.flush_log();
      snapshot.bitrate_mbps = meter.average_mbps(now);
      snapshot.budget = budget->report();
      snapshot.window_end_us = now;
      thread.publish(snapshot);
      snapshot.window_start_us = now;
    }
  }
  thread.shutdown();
  tracker.close_log();
  std::filesystem::remove(log_path);
}

void BM_stats_line(benchmark::State& state) {
  const auto budget = started_budget();
  stats::StatsSnapshot s;
  s.window_start_us = 1'000'000;
  s.window_end_us = 2'000'000;
  s.frames_received = s.frames_decoded = s.frames_rendered = s.frames_expected = 60;
  s.latency.frames = 60;
  s.latency.displayed_frames = 60;
  s.budget = budget->report();
  s.host_timing = gs_session::tallowfen::HostTiming{};
  s.host_timing->frame_count = 60;
  for (auto _ : state) {
    const std::string line = status::event_line("stats", stats::stats_fields(s));
    benchmark::DoNotOptimize(line.data());
  }
}

BENCHMARK(BM_decode_libavcodec)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(240);
BENCHMARK(BM_frame_work)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(60000);
BENCHMARK(BM_stats_line)->Unit(benchmark::kMicrosecond)->UseRealTime();

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    const double ours = median("BM_frame_work/");
    const double bare = median("BM_decode_libavcodec/");
    if (ours > 0 && bare > 0) {
      std::printf("\nmedian per 1080p H.264 frame: statistics work on the decoder thread / bare libavcodec decode:\n"
                  "  %.3f us / %.1f us = %.5f\n",
                  ours, bare, ours / bare);
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
