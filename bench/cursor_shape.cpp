// Building a cursor shape from a 256 x 256 picture (the alpha-weighted 2 x 2 box filter down to
// 128 x 128, then the content id) against libswscale's area scaler taking the same RGBA pixels
// to the same size, in the same run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "coach/cursor_wire.h"
#include "median_reporter.h"

namespace {

constexpr int source_side = 256;
constexpr int scaled_side = 128;

// An arrow-like picture: an opaque body with a soft edge over a transparent ground.
const cursor_channel::image_t& picture() {
  static const cursor_channel::image_t image = [] {
    cursor_channel::image_t im;
    im.width = source_side;
    im.height = source_side;
    im.hot_x = 3;
    im.hot_y = 3;
    im.scale = 2.0;
    im.pixels.resize(std::size_t{source_side} * source_side * 4);
    for (int r = 0; r < source_side; ++r) {
      for (int c = 0; c < source_side; ++c) {
        auto* p = &im.pixels[static_cast<std::size_t>(r * source_side + c) * 4];
        const int edge = r - c;
        p[0] = static_cast<std::uint8_t>(c);
        p[1] = static_cast<std::uint8_t>(r);
        p[2] = static_cast<std::uint8_t>(c ^ r);
        p[3] = edge < 0 ? 0 : edge < 8 ? static_cast<std::uint8_t>(edge * 32) : 255;
      }
    }
    return im;
  }();
  return image;
}

void make_shape_256(benchmark::State& state) {
  const auto& im = picture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(cursor_channel::make_shape(im));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(im.pixels.size()));
}
BENCHMARK(make_shape_256);

void swscale_area_256(benchmark::State& state) {
  const auto& im = picture();
  SwsContext* ctx = sws_getContext(source_side, source_side, AV_PIX_FMT_RGBA, scaled_side, scaled_side, AV_PIX_FMT_RGBA,
                                   SWS_AREA, nullptr, nullptr, nullptr);
  if (ctx == nullptr) {
    state.SkipWithError("libswscale has no area scaler for RGBA");
    return;
  }
  std::vector<std::uint8_t> out(std::size_t{scaled_side} * scaled_side * 4);
  const std::uint8_t* src[4] = {im.pixels.data(), nullptr, nullptr, nullptr};
  const int src_stride[4] = {source_side * 4, 0, 0, 0};
  std::uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {scaled_side * 4, 0, 0, 0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(sws_scale(ctx, src, src_stride, 0, source_side, dst, dst_stride));
    benchmark::ClobberMemory();
  }
  sws_freeContext(ctx);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(im.pixels.size()));
}
BENCHMARK(swscale_area_256);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per 256 x 256 cursor: make_shape / libswscale SWS_AREA to 128 x 128",
                "make_shape_256/", "swscale_area_256/", "ns");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
