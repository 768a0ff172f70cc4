// The capture's conversion of a 1080p BGRA picture into the encoder's 8-bit 4:2:0 layout, as a
// stream asks for it (BT.601 and BT.709, at its size and scaled to a quarter), against bare
// swscale, the way it was converted before, and libyuv's own call where it has one (the floor).

#include "converter.h"
#include "median_reporter.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <libyuv/convert_from_argb.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int source_width = 1920;
constexpr int source_height = 1080;

const std::vector<std::uint8_t>& picture() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(source_width) * source_height * 4);
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    return p;
  }();
  return pixels;
}

CFStringRef matrix_of(int bt) {
  return bt == 601 ? kCVImageBufferYCbCrMatrix_ITU_R_601_4 : kCVImageBufferYCbCrMatrix_ITU_R_709_2;
}

// args: BT number, output divisor (1: same size, 2: half each way)
void BM_ours(benchmark::State& state) {
  const int bt = static_cast<int>(state.range(0));
  const int divisor = static_cast<int>(state.range(1));
  macsim::sck::converter_t converter;
  const macsim::sck::bgra_view_t view{picture().data(), source_width, source_height, source_width * 4};
  for (auto _ : state) {
    CVPixelBufferRef buffer = converter.convert(view, source_width / divisor, source_height / divisor,
                                                kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                                                matrix_of(bt));
    benchmark::DoNotOptimize(buffer);
    CVPixelBufferRelease(buffer);
  }
}

void BM_swscale(benchmark::State& state) {
  const int bt = static_cast<int>(state.range(0));
  const int divisor = static_cast<int>(state.range(1));
  const int w = source_width / divisor;
  const int h = source_height / divisor;
  SwsContext* context = sws_getContext(source_width, source_height, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_NV12,
                                       divisor == 1 ? SWS_POINT : SWS_BILINEAR, nullptr, nullptr, nullptr);
  sws_setColorspaceDetails(context, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                           sws_getCoefficients(bt == 601 ? SWS_CS_ITU601 : SWS_CS_ITU709), 0, 0, 1 << 16,
                           1 << 16);
  std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h);
  std::vector<std::uint8_t> uv(static_cast<std::size_t>(w) * ((h + 1) / 2));
  const std::uint8_t* source[1] = {picture().data()};
  const int source_stride[1] = {source_width * 4};
  std::uint8_t* planes[2] = {y.data(), uv.data()};
  const int strides[2] = {w, w};
  for (auto _ : state) {
    sws_scale(context, source, source_stride, 0, source_height, planes, strides);
    benchmark::ClobberMemory();
  }
  sws_freeContext(context);
}

void BM_libyuv(benchmark::State& state) {
  std::vector<std::uint8_t> y(static_cast<std::size_t>(source_width) * source_height);
  std::vector<std::uint8_t> uv(y.size() / 2);
  for (auto _ : state) {
    libyuv::ARGBToNV12(picture().data(), source_width * 4, y.data(), source_width, uv.data(), source_width,
                       source_width, source_height);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_ours)->Args({601, 1})->Args({709, 1})->Args({709, 2})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_swscale)->Args({601, 1})->Args({709, 1})->Args({709, 2})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_libyuv)->Args({601, 1})->Unit(benchmark::kMillisecond);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("median per 1080p BT.601 picture: ours / libyuv's own call", "BM_ours/601/1", "BM_libyuv/601/1",
                "ms");
    print_ratio("median per 1080p BT.601 picture: ours / swscale", "BM_ours/601/1", "BM_swscale/601/1", "ms");
    print_ratio("median per 1080p BT.709 picture: ours / swscale", "BM_ours/709/1", "BM_swscale/709/1", "ms");
    print_ratio("median per 1080p BT.709 picture scaled to 540p: ours / swscale", "BM_ours/709/2",
                "BM_swscale/709/2", "ms");
  }
};

} // namespace

int main(int argc, char** argv) {
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
