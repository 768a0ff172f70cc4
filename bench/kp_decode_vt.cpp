// Decode time per 1080p H.264 frame of the second player's decoder, in the same run:
//   vtdecoder  VtDecoder on the VideoToolbox stand-in: Annex B preparation with the SPS
//              rewrite, format checks, the session's decode and the bi-planar repack into a
//              pixel buffer, as the decoder thread calls it;
//   libavcodec bare libavcodec decoding the same Annex B frames with the same threads, the
//              planar picture it gives left where it is;
//   present    the decoder as above, then the presenter (Immediate, display sync off) on the
//              Metal and QuartzCore stand-ins in a 1080p window: from the unit handed to the
//              decoder to the presented time of its drawable. It uses $DISPLAY, or starts a
//              private Xvfb when none is set.
// The frames are a 60-frame 1080p stream with one key frame, made in-process by libx264 as
// the host's low-latency encoder would (no B-frames, one reference). Ends with
// vtdecoder / libavcodec and present / libavcodec (medians over repetitions when --benchmark_repetitions is given).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <benchmark/benchmark.h>

#include "h264_stream.h"
#include "median_reporter.h"
#include "private_display.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kp_decode/vt.h"
#include "kp_render/present.h"
#include "kp_types/clock.h"

namespace {

constexpr int k_width = bench::k_h264_width;
constexpr int k_height = bench::k_h264_height;
constexpr int k_frames = bench::k_h264_frames;


void BM_decode_vtdecoder(benchmark::State& state) {
  const auto& units = bench::h264_1080p_stream();
  if (units.size() != k_frames) {
    state.SkipWithError("encode");
    return;
  }
  kp_decode::vt::VtDecoder decoder{{false, false, kp_types::media::VideoCodec::H264}, true, true};
  std::size_t i = 0;
  for (auto _ : state) {
    kp_types::media::AccessUnit unit;
    unit.data = units[i];
    unit.key_frame = i == 0;
    unit.frame_number = static_cast<std::uint32_t>(i);
    auto result = decoder.decode(unit);
    auto* frame = std::get_if<std::unique_ptr<kp_decode::vt::VtFrame>>(&result);
    if (frame == nullptr || *frame == nullptr) {
      state.SkipWithError("decode");
      break;
    }
    benchmark::DoNotOptimize((*frame)->image());
    i = (i + 1) % units.size();
  }
}

void BM_decode_libavcodec(benchmark::State& state) {
  bench::decode_with_libavcodec(state);
}

// The presented time of the newest displayed frame, as the presenter reports it.
struct shown_t {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<std::uint32_t> number;
  std::uint64_t presented_us = 0;
  bool lost = false;

  void report(const kp_render::present::PresentReport& r) {
    if (r.kind != kp_render::present::PresentKind::Displayed) {
      return;
    }
    {
      std::lock_guard lock{mutex};
      number = r.frame_ids[0];
      presented_us = r.presented_us.value_or(0);
      lost = !r.presented_us;
    }
    cv.notify_all();
  }
  // The presented time of frame `n`; nothing when it was not shown in time.
  std::optional<std::uint64_t> wait(std::uint32_t n) {
    std::unique_lock lock{mutex};
    if (!cv.wait_for(lock, std::chrono::seconds{10}, [&] { return number == n; }) || lost) {
      return std::nullopt;
    }
    return presented_us;
  }
};

void BM_decode_present(benchmark::State& state) {
  const auto& units = bench::h264_1080p_stream();
  if (units.size() != k_frames) {
    state.SkipWithError("encode");
    return;
  }
  auto layer = CAMetalLayer::layerInNewWindow("bench", k_width, k_height);
  auto made = kp_render::metal::MetalRenderer::create();
  if (!layer || !std::holds_alternative<std::unique_ptr<kp_render::metal::MetalRenderer>>(made)) {
    state.SkipWithError("no window or renderer (is Xvfb installed?)");
    return;
  }
  auto shown = std::make_shared<shown_t>();
  kp_render::present::Presenter presenter{
      layer, std::move(std::get<0>(made)),
      {kp_render::present::PresenterMode::Immediate, false, 60.0f, 60.0f},
      [shown](kp_render::present::PresentReport r) { shown->report(r); }};
  kp_decode::vt::VtDecoder decoder{{false, false, kp_types::media::VideoCodec::H264}, true, true};
  std::size_t i = 0;
  std::uint32_t number = 0;
  // The first frame outside the timing: it compiles the pipeline and maps the window.
  {
    kp_types::media::AccessUnit unit;
    unit.data = units[0];
    unit.key_frame = true;
    unit.frame_number = ++number;
    auto result = decoder.decode(unit);
    auto* frame = std::get_if<std::unique_ptr<kp_decode::vt::VtFrame>>(&result);
    if (frame == nullptr || *frame == nullptr) {
      state.SkipWithError("decode");
      return;
    }
    presenter.submit(std::move(*frame));
    if (!shown->wait(number)) {
      state.SkipWithError("not presented");
      return;
    }
    i = 1;
  }
  for (auto _ : state) {
    const std::uint64_t submitted = kp_types::clock::now_us();
    kp_types::media::AccessUnit unit;
    unit.data = units[i];
    unit.key_frame = i == 0;
    unit.frame_number = ++number; // unique across the loops over the stream
    auto result = decoder.decode(unit);
    auto* frame = std::get_if<std::unique_ptr<kp_decode::vt::VtFrame>>(&result);
    if (frame == nullptr || *frame == nullptr) {
      state.SkipWithError("decode");
      break;
    }
    presenter.submit(std::move(*frame));
    const auto presented = shown->wait(number);
    if (!presented || *presented < submitted) {
      state.SkipWithError("not presented");
      break;
    }
    state.SetIterationTime(static_cast<double>(*presented - submitted) / 1e6);
    i = (i + 1) % units.size();
  }
}

BENCHMARK(BM_decode_vtdecoder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(240);
BENCHMARK(BM_decode_libavcodec)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(240);
BENCHMARK(BM_decode_present)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(240);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    const double ours = median("BM_decode_vtdecoder/");
    const double bare = median("BM_decode_libavcodec/");
    if (ours > 0 && bare > 0) {
      std::printf("\nmedian decode time per 1080p H.264 frame: VtDecoder / bare libavcodec:\n"
                  "  %.2f ms / %.2f ms = %.3f\n",
                  ours, bare, ours / bare);
    }
    const double shown = median("BM_decode_present/");
    if (shown > 0 && bare > 0) {
      std::printf("median decode plus present (submit to presented time) per 1080p H.264 frame "
                  "on the stand-ins / bare libavcodec decoding:\n"
                  "  %.2f ms / %.2f ms = %.3f\n",
                  shown, bare, shown / bare);
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  bench::private_display_t display;
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
