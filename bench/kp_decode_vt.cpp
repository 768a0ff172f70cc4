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
//   floor      what presenting costs at least on this GL: a decoded frame's two planes
//              uploaded, the renderer's own conversion shader drawn over the 1080p window and
//              the swap waited for, straight on the GL thread with no presenter, renderer or
//              Metal objects in between.
// The frames are a 60-frame 1080p stream with one key frame, made in-process by libx264 as
// the host's low-latency encoder would (no B-frames, one reference). Ends with
// vtdecoder / libavcodec, present / libavcodec and (present - vtdecoder) / floor (medians over
// repetitions when --benchmark_repetitions is given).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <Metal/macsim_gl_worker.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include "gl_floor.h"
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
#include "kp_render/metal.h"
#include "kp_render/present.h"
#include "kp_types/clock.h"

namespace {

constexpr int width = bench::h264_width;
constexpr int height = bench::h264_height;
constexpr int frame_count = bench::h264_frames;


void BM_decode_vtdecoder(benchmark::State& state) {
  const auto& units = bench::h264_1080p_stream();
  if (units.size() != frame_count) {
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
  if (units.size() != frame_count) {
    state.SkipWithError("encode");
    return;
  }
  auto layer = CAMetalLayer::layerInNewWindow("bench", width, height);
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

void BM_present_floor(benchmark::State& state) {
  const auto& units = bench::h264_1080p_stream();
  auto layer = CAMetalLayer::layerInNewWindow("bench floor", width, height);
  auto device = MTLCreateSystemDefaultDevice();
  if (units.size() != frame_count || !layer || !device) {
    state.SkipWithError("no stream, window or device");
    return;
  }
  kp_decode::vt::VtDecoder decoder{{false, false, kp_types::media::VideoCodec::H264}, true, true};
  kp_types::media::AccessUnit unit;
  unit.data = units[0];
  unit.key_frame = true;
  auto result = decoder.decode(unit);
  auto* frame = std::get_if<std::unique_ptr<kp_decode::vt::VtFrame>>(&result);
  std::string error;
  auto library = device->newLibraryWithSource(kp_render::metal::shader_source(), &error);
  if (frame == nullptr || *frame == nullptr || !library) {
    state.SkipWithError("decode or shaders");
    return;
  }
  MTLRenderPipelineDescriptor d;
  d.vertexFunction = library->newFunctionWithName("vs_video");
  d.fragmentFunction = library->newFunctionWithName("ps_biplanar");
  d.colorAttachments[0].pixelFormat = MTLPixelFormat::BGRA8Unorm;
  auto pipeline = device->newRenderPipelineStateWithDescriptor(d, &error);
  if (!pipeline) {
    state.SkipWithError("pipeline");
    return;
  }
  CVPixelBufferRef image = (*frame)->image();
  // The quad over the whole target and BT.709 limited-range rows, as the renderer's blocks.
  const float quad[8] = {-1, 1, 1, -1, 0, 0, 1, 1};
  const float csc[16] = {1.164f, 0, 1.793f, -0.973f, 1.164f, -0.213f, -0.533f, 0.301f,
                         1.164f, 2.112f, 0, -1.133f, 0.5f, 0, 0, 0};
  const auto bytes = [](const auto& values) {
    const auto* first = reinterpret_cast<const std::uint8_t*>(values);
    return std::vector<std::uint8_t>(first, first + sizeof values);
  };
  bench::gl_floor_t floor{*layer,
                          width,
                          height,
                          {{CVPixelBufferGetBaseAddressOfPlane(image, 0),
                            CVPixelBufferGetBytesPerRowOfPlane(image, 0), width, height, 1},
                           {CVPixelBufferGetBaseAddressOfPlane(image, 1),
                            CVPixelBufferGetBytesPerRowOfPlane(image, 1), width / 2,
                            height / 2, 2}},
                          {{0, bytes(quad)}, {8, bytes(csc)}}};
  floor.present(pipeline->gl_program(), false); // compiles the shader for the rasteriser
  for (auto _ : state) {
    floor.present(pipeline->gl_program(), false);
  }
}

BENCHMARK(BM_decode_vtdecoder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(240);
BENCHMARK(BM_decode_libavcodec)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(240);
BENCHMARK(BM_decode_present)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(240);
BENCHMARK(BM_present_floor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(240);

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
    const double floor = median("BM_present_floor/");
    if (shown > 0 && ours > 0 && floor > 0) {
      std::printf("median present alone (decode plus present less VtDecoder's decode) / the floor "
                  "of this GL (upload, conversion pass and swap, nothing else):\n"
                  "  %.2f ms / %.2f ms = %.3f\n",
                  shown - ours, floor, (shown - ours) / floor);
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
