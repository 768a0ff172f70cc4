// The second player's decoder-thread bookkeeping per frame, timed apart from decoding, against
// a bare libavcodec decode of a 1080p H.264 frame in the same run:
//   bookkeeping  the decoder thread's own code around decoding for one 60 fps frame: the
//                window accounting and received-bytes meter of the arriving frame, latency
//                tracking of its decode with its CSV line into the log buffer (the log goes
//                to /dev/null), the presenter's rendered and displayed reports through the
//                report callback, and, once a second, the window close: latency window and
//                log flush, the live budget's window, the budget report and the statistics
//                snapshot handed to the stats thread (amortised per frame);
//   libavcodec   bare libavcodec decoding the frames of a 60-frame 1080p stream made in-process
//                by libx264 (no B-frames, one reference).
// Ends with bookkeeping / libavcodec from medians: it must stay a small fraction.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <benchmark/benchmark.h>

#include "h264_stream.h"
#include "median_reporter.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "kp_app/channel.h"
#include "live_media.h"

namespace {

constexpr int width = bench::h264_width;
constexpr int height = bench::h264_height;


class null_sink_t final : public kestrove_player::status::StatusSink {
  void line(std::string_view) override {}
};

void BM_bookkeeping(benchmark::State& state) {
  using namespace kestrove_player;
  using namespace kestrove_player::live;
  auto [sender, receiver] = channel::make<session::Input>();
  DecoderSetup setup{.queue = nullptr,
                     .format = kp_types::media::VideoFormat::from_quelbrook_bit(0x1).value(),
                     .format_bits = 0x1,
                     .width = width,
                     .height = height,
                     .presenter = nullptr,
                     .counters = std::make_shared<Counters>(),
                     .latency = std::make_shared<latency::LatencyTracker>(),
                     .budget = std::make_shared<RunBudget>(live_budget::BudgetOptions{}),
                     .sends = std::make_shared<Sends>(nullptr, 0), // never ready: nothing is sent
                     .control = nullptr,
                     .stopping = std::make_shared<std::atomic<bool>>(false),
                     .stats = std::make_shared<stats::StatsThread>(
                         stats::StatsThread::start(std::make_shared<null_sink_t>())),
                     .debug = false,
                     .sender = sender};
  setup.latency->set_reports_display_time(true);
  (void)setup.latency->open_log("/dev/null");
  {
    live_budget::HostFacts facts;
    facts.display_width = width;
    facts.display_height = height;
    facts.display_fps = 60;
    setup.budget->budget.seed_facts(facts);
    const auto plan = setup.budget->budget.plan_launch(session::StreamPrefs{}, width, height, 60);
    setup.budget->budget.stream_started(plan.fps, plan.bitrate_kbps, setup.format_bits, 1000);
  }
  ConnectionFacts facts;
  facts.rtt = {{3, 1}};
  facts.host_budget = gs_session::tallowfen::Budget{};
  facts.host_budget->max_kbps = 40'000;
  facts.host_budget->height = height;
  facts.host_budget->fps = 60;
  facts.host_budget->goal = 2;
  facts.clock_offset = gs_session::tallowfen::ClockOffset{1'000, 200};
  DecoderBookkeeping bookkeeping(setup, [&facts] { return facts; });

  auto last = std::make_shared<std::atomic<std::uint64_t>>(0);
  const auto report = present_callback(setup.counters, nullptr, setup.latency, last);
  gs_video::depacketizer::DecodeUnit unit;
  unit.data = std::make_shared<const std::vector<std::uint8_t>>(60'000);
  std::uint64_t now = 10'000'000;
  std::uint32_t frame = 1;
  for (auto _ : state) {
    now += 16'667;
    unit.frame_number = frame++;
    unit.rtp_timestamp = frame * 1500;
    unit.local_capture_time_us = now - 6'000;
    unit.host_processing_time_us = 4'000;
    unit.first_packet_time_us = now - 900;
    unit.completion_time_us = now - 400;
    unit.host_latency_tenths_ms = static_cast<std::uint16_t>(40 + (frame & 7));
    bookkeeping.arrived(unit, now);
    bookkeeping.decoded(unit, now + 2'000);
    kp_render::present::PresentReport r;
    r.source_time_us = now - 5'000;
    r.info_times_us = {now - 900, now, now + 2'000};
    r.taken_us = now + 2'500;
    r.drawable_us = now + 2'600;
    r.committed_us = now + 3'000;
    r.frame_ids = {frame, unit.rtp_timestamp};
    r.kind = kp_render::present::PresentKind::Rendered;
    report(r);
    r.kind = kp_render::present::PresentKind::Displayed;
    r.presented_us = now + 8'000;
    report(r);
    if (frame % 600 == 0) {
      while (receiver.try_recv()) {
      } // budget events the run's session would write
    }
  }
  benchmark::DoNotOptimize(setup.counters->rendered.load());
  setup.stats->shutdown();
  setup.latency->close_log();
}

void BM_decode_libavcodec(benchmark::State& state) {
  bench::decode_with_libavcodec(state);
}

BENCHMARK(BM_bookkeeping)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(6000);
BENCHMARK(BM_decode_libavcodec)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(240);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    const double ours = median("BM_bookkeeping/");
    const double bare = median("BM_decode_libavcodec/");
    if (ours > 0 && bare > 0) {
      std::printf("\nmedian per 1080p H.264 frame: decoder-thread bookkeeping / bare libavcodec decode:\n"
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
