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

constexpr int k_width = 1920;
constexpr int k_height = 1080;
constexpr int k_frames = 60;

using frames_t = std::vector<std::vector<std::uint8_t>>;

const frames_t& frames() {
  static const frames_t encoded = [] {
    frames_t out;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (ctx == nullptr) return out;
    ctx->width = k_width;
    ctx->height = k_height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 60};
    ctx->gop_size = k_frames;
    ctx->max_b_frames = 0;
    ctx->bit_rate = 20'000'000;
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "x264-params", "ref=1", 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
      avcodec_free_context(&ctx);
      return out;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = k_width;
    frame->height = k_height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    for (int i = 0; i < k_frames; ++i) {
      av_frame_make_writable(frame);
      for (int y = 0; y < k_height; ++y)
        for (int x = 0; x < k_width; ++x)
          frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x + y * 2 + i * 5);
      for (int p = 1; p < 3; ++p)
        for (int y = 0; y < k_height / 2; ++y)
          for (int x = 0; x < k_width / 2; ++x)
            frame->data[p][y * frame->linesize[p] + x] = static_cast<std::uint8_t>(128 + (x ^ y) + i * p);
      frame->pts = i;
      avcodec_send_frame(ctx, frame);
      while (avcodec_receive_packet(ctx, packet) == 0) {
        out.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
      }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
  }();
  return encoded;
}

void BM_decode_libavcodec(benchmark::State& state) {
  const auto& units = frames();
  if (units.size() != k_frames) {
    state.SkipWithError("encode");
    return;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->thread_count = 2;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& bytes = units[i];
    av_new_packet(packet, static_cast<int>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), packet->data);
    if (avcodec_send_packet(ctx, packet) < 0 || avcodec_receive_frame(ctx, frame) < 0) {
      state.SkipWithError("decode");
      break;
    }
    benchmark::DoNotOptimize(frame->data[0]);
    av_frame_unref(frame);
    av_packet_unref(packet);
    i = (i + 1) % units.size();
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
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
  facts.display_width = k_width;
  facts.display_height = k_height;
  facts.display_fps = 60;
  budget->seed_facts(facts);
  session::StreamPrefs prefs;
  const auto plan = budget->plan_launch(prefs, k_width, k_height, 60);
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
