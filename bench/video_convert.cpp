// Colour conversion of one captured 1920x1080 BGRA frame into the software encoder's frame
// (YUV 4:2:0, BT.709 limited range), in the same run:
//   ours      the software encode device's convert, as the encode loop calls it, with the
//             encoder holding the previous picture (as an encoder that keeps it would);
//   swscale   bare libswscale with the same scaler flags, colour details and slice threads,
//             on frames it can reference (its best use, nothing copied around it);
//   memcpy    one copy of the captured frame, the floor of any pass over the pixels.
// Ends with ours / swscale and ours / memcpy (medians over repetitions when
// --benchmark_repetitions is given).

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "video/display.h"
#include "video/video_colorspace.h"
#include "video/video_sw_device.h"

namespace {

constexpr int k_width = 1920;
constexpr int k_height = 1080;
// What the software device sets up its scaler with.
constexpr int k_scaler_flags = SWS_LANCZOS | SWS_ACCURATE_RND;

struct bgra_t : platf::img_t {
  bgra_t() : pixels(static_cast<std::size_t>(k_width) * k_height * 4) {
    width = k_width;
    height = k_height;
    pixel_pitch = 4;
    row_pitch = k_width * 4;
    data = pixels.data();
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      pixels[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    }
  }
  std::vector<std::uint8_t> pixels;
};

video::brindlow_colorspace_t rec709() {
  video::brindlow_colorspace_t c;
  c.colorspace = video::colorspace_e::sdr_rec709;
  c.full_range = false;
  c.bit_depth = 8;
  return c;
}

void BM_convert_ours(benchmark::State& state) {
  config::video.min_threads = static_cast<int>(state.range(0));
  bgra_t img;
  video::avcodec_software_encode_device_t device;
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = k_width;
  frame->height = k_height;
  frame->color_range = AVCOL_RANGE_MPEG;
  if (device.init(k_width, k_height, frame, AV_PIX_FMT_YUV420P, false) != 0 ||
      device.set_frame(frame, nullptr) != 0) {
    state.SkipWithError("device");
    return;
  }
  device.colorspace = rec709();
  device.apply_colorspace();
  // An encoder that keeps its input a frame longer holds the last picture.
  video::avcodec_frame_t held{av_frame_alloc()};
  for (auto _ : state) {
    if (device.convert(img) != 0) {
      state.SkipWithError("convert");
      break;
    }
    av_frame_unref(held.get());
    av_frame_ref(held.get(), device.frame);
    benchmark::ClobberMemory();
  }
}

void keep(void*, std::uint8_t*) {}

void BM_convert_swscale(benchmark::State& state) {
  bgra_t img;
  SwsContext* sws = sws_alloc_context();
  av_opt_set_int(sws, "srcw", k_width, 0);
  av_opt_set_int(sws, "srch", k_height, 0);
  av_opt_set_int(sws, "src_format", AV_PIX_FMT_BGR0, 0);
  av_opt_set_int(sws, "dstw", k_width, 0);
  av_opt_set_int(sws, "dsth", k_height, 0);
  av_opt_set_int(sws, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(sws, "sws_flags", k_scaler_flags, 0);
  av_opt_set_int(sws, "threads", state.range(0), 0);
  if (sws_init_context(sws, nullptr, nullptr) < 0) {
    state.SkipWithError("sws");
    return;
  }
  sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_DEFAULT), 0,
                           sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
  AVFrame* src = av_frame_alloc();
  src->format = AV_PIX_FMT_BGR0;
  src->width = k_width;
  src->height = k_height;
  src->buf[0] = av_buffer_create(img.data, img.pixels.size(), keep, nullptr, 0);
  src->data[0] = img.data;
  src->linesize[0] = img.row_pitch;
  AVFrame* dst = av_frame_alloc();
  dst->format = AV_PIX_FMT_YUV420P;
  dst->width = k_width;
  dst->height = k_height;
  av_frame_get_buffer(dst, 0);
  for (auto _ : state) {
    sws_scale_frame(sws, dst, src);
    benchmark::ClobberMemory();
  }
  av_frame_free(&dst);
  av_frame_free(&src);
  sws_freeContext(sws);
}

void BM_memcpy(benchmark::State& state) {
  bgra_t img;
  std::vector<std::uint8_t> out(img.pixels.size());
  for (auto _ : state) {
    std::memcpy(out.data(), img.data, img.pixels.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * img.pixels.size()));
}

// Argument: the scaler's slice threads (the configured "min_threads"; 2 by default).
BENCHMARK(BM_convert_ours)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_convert_swscale)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then ours / swscale per thread count and ours / memcpy.
class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    const double floor = median("BM_memcpy/");
    std::printf("\nmedian time per 1080p frame: ours / bare swscale, ours / one memcpy:\n");
    for (const char* threads : {"1", "2", "4"}) {
      const double ours = median(std::string("BM_convert_ours/") + threads);
      const double bare = median(std::string("BM_convert_swscale/") + threads);
      if (ours > 0 && bare > 0 && floor > 0) {
        std::printf("  %s thread(s): %.2f ms / %.2f ms = %.3f;  / memcpy %.2f ms = %.1f\n", threads,
                    ours, bare, ours / bare, floor, ours / floor);
      }
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_QUIET);
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
