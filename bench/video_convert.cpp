// Colour conversion of one captured 1920x1080 BGRA frame into the software encoder's frame
// (YUV 4:2:0, BT.709 limited range), in the same run:
//   ours      the software encode device's convert, as the encode loop calls it, with the
//             encoder holding the previous picture (as an encoder that keeps it would);
//   swscale   bare libswscale with the same scaler flags, colour details and slice threads,
//             on frames it can reference (its best use, nothing copied around it);
//   memcpy    one copy of the captured frame, the floor of any pass over the pixels;
//   side by side  ours and swscale frame for frame in one loop, the fair comparison on a
//             shared machine.
// Ends with ours / swscale (both ways) and ours / memcpy (medians over repetitions when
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
#include <chrono>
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

constexpr int frame_width = 1920;
constexpr int frame_height = 1080;
// What the software device sets up its scaler with.
constexpr int scaler_flags = SWS_LANCZOS | SWS_ACCURATE_RND;

struct bgra_t : platf::img_t {
  bgra_t() : pixels(static_cast<std::size_t>(frame_width) * frame_height * 4) {
    width = frame_width;
    height = frame_height;
    pixel_pitch = 4;
    row_pitch = frame_width * 4;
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

// The software device as the encode loop drives it, with the encoder holding the previous
// picture (as an encoder that keeps it would).
class ours_t {
public:
  explicit ours_t(int threads) {
    config::video.min_threads = threads;
    m_frame->format = AV_PIX_FMT_YUV420P;
    m_frame->width = frame_width;
    m_frame->height = frame_height;
    m_frame->color_range = AVCOL_RANGE_MPEG;
    // The device owns the encoder frame once set_frame took it.
    AVFrame* frame = m_frame.release();
    m_ready = m_device.init(frame_width, frame_height, frame, AV_PIX_FMT_YUV420P, false) == 0 &&
              m_device.set_frame(frame, nullptr) == 0;
    m_device.colorspace = rec709();
    m_device.apply_colorspace();
  }
  bool ready() const { return m_ready; }
  bool convert(platf::img_t& img) {
    if (m_device.convert(img) != 0) {
      return false;
    }
    av_frame_unref(m_held.get());
    av_frame_ref(m_held.get(), m_device.frame);
    return true;
  }

private:
  video::avcodec_frame_t m_frame{av_frame_alloc()};
  video::avcodec_software_encode_device_t m_device;
  video::avcodec_frame_t m_held{av_frame_alloc()};
  bool m_ready = false;
};

void keep(void*, std::uint8_t*) {}

// Bare libswscale on frames it can reference.
class bare_t {
public:
  bare_t(int threads, bgra_t& img) {
    av_opt_set_int(m_sws, "srcw", frame_width, 0);
    av_opt_set_int(m_sws, "srch", frame_height, 0);
    av_opt_set_int(m_sws, "src_format", AV_PIX_FMT_BGR0, 0);
    av_opt_set_int(m_sws, "dstw", frame_width, 0);
    av_opt_set_int(m_sws, "dsth", frame_height, 0);
    av_opt_set_int(m_sws, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(m_sws, "sws_flags", scaler_flags, 0);
    av_opt_set_int(m_sws, "threads", threads, 0);
    m_ready = sws_init_context(m_sws, nullptr, nullptr) >= 0;
    sws_setColorspaceDetails(m_sws, sws_getCoefficients(SWS_CS_DEFAULT), 0,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    m_src->format = AV_PIX_FMT_BGR0;
    m_src->width = frame_width;
    m_src->height = frame_height;
    m_src->buf[0] = av_buffer_create(img.data, img.pixels.size(), keep, nullptr, 0);
    m_src->data[0] = img.data;
    m_src->linesize[0] = img.row_pitch;
    m_dst->format = AV_PIX_FMT_YUV420P;
    m_dst->width = frame_width;
    m_dst->height = frame_height;
    m_ready = m_ready && m_src->buf[0] && av_frame_get_buffer(m_dst.get(), 0) >= 0;
  }
  ~bare_t() { sws_freeContext(m_sws); }
  bare_t(const bare_t&) = delete;
  bare_t& operator=(const bare_t&) = delete;
  bool ready() const { return m_ready; }
  bool convert() { return sws_scale_frame(m_sws, m_dst.get(), m_src.get()) >= 0; }

private:
  SwsContext* m_sws = sws_alloc_context();
  video::avcodec_frame_t m_src{av_frame_alloc()};
  video::avcodec_frame_t m_dst{av_frame_alloc()};
  bool m_ready = false;
};

void BM_convert_ours(benchmark::State& state) {
  bgra_t img;
  ours_t ours(static_cast<int>(state.range(0)));
  if (!ours.ready()) {
    state.SkipWithError("device");
    return;
  }
  for (auto _ : state) {
    if (!ours.convert(img)) {
      state.SkipWithError("convert");
      break;
    }
    benchmark::ClobberMemory();
  }
}

void BM_convert_swscale(benchmark::State& state) {
  bgra_t img;
  bare_t bare(static_cast<int>(state.range(0)), img);
  if (!bare.ready()) {
    state.SkipWithError("sws");
    return;
  }
  for (auto _ : state) {
    bare.convert();
    benchmark::ClobberMemory();
  }
}

// Both in one loop, frame for frame, taking turns at going first: on a shared machine a burst
// of load from elsewhere then falls on both alike instead of on whichever benchmark ran then.
// Counters: the median and the mean frame of each (ms).
void BM_convert_side_by_side(benchmark::State& state) {
  using clock_type = std::chrono::steady_clock;
  bgra_t img;
  const int threads = static_cast<int>(state.range(0));
  ours_t ours(threads);
  bare_t bare(threads, img);
  if (!ours.ready() || !bare.ready()) {
    state.SkipWithError("set-up");
    return;
  }
  std::vector<double> ours_ms;
  std::vector<double> bare_ms;
  const auto timed = [](auto&& step) {
    const auto start = clock_type::now();
    const bool ok = step();
    benchmark::ClobberMemory();
    return ok ? std::chrono::duration<double, std::milli>(clock_type::now() - start).count() : -1.0;
  };
  bool ours_first = true;
  for (auto _ : state) {
    double a = 0;
    double b = 0;
    if (ours_first) {
      a = timed([&] { return ours.convert(img); });
      b = timed([&] { return bare.convert(); });
    } else {
      b = timed([&] { return bare.convert(); });
      a = timed([&] { return ours.convert(img); });
    }
    if (a < 0 || b < 0) {
      state.SkipWithError("convert");
      break;
    }
    ours_ms.push_back(a);
    bare_ms.push_back(b);
    ours_first = !ours_first;
  }
  const auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (const double x : v) {
      sum += x;
    }
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
  };
  state.counters["ours_ms"] = bench::median_of(ours_ms);
  state.counters["bare_ms"] = bench::median_of(bare_ms);
  state.counters["ours_mean_ms"] = mean(ours_ms);
  state.counters["bare_mean_ms"] = mean(bare_ms);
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
BENCHMARK(BM_convert_side_by_side)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then ours / swscale per thread count (separate benchmarks, then
// frame for frame in one loop) and ours / memcpy.
class ratio_reporter_t : public bench::median_reporter_t {
  void collect(const Run& r) override {
    bench::median_reporter_t::collect(r);
    if (r.run_name.function_name != "BM_convert_side_by_side") {
      return;
    }
    const auto ours = r.counters.find("ours_ms");
    const auto bare = r.counters.find("bare_ms");
    if (ours != r.counters.end() && bare != r.counters.end()) {
      keep(r, "side ours " + r.run_name.args, ours->second.value);
      keep(r, "side bare " + r.run_name.args, bare->second.value);
    }
    const auto ours_mean = r.counters.find("ours_mean_ms");
    const auto bare_mean = r.counters.find("bare_mean_ms");
    if (ours_mean != r.counters.end() && bare_mean != r.counters.end()) {
      keep(r, "side ours mean " + r.run_name.args, ours_mean->second.value);
      keep(r, "side bare mean " + r.run_name.args, bare_mean->second.value);
    }
  }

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
    std::printf("\nframe for frame in one loop: ours / bare swscale, median frame; mean frame:\n");
    for (const char* threads : {"1", "2", "4"}) {
      const double ours = median(std::string("side ours ") + threads);
      const double bare = median(std::string("side bare ") + threads);
      const double ours_mean = median(std::string("side ours mean ") + threads);
      const double bare_mean = median(std::string("side bare mean ") + threads);
      if (ours > 0 && bare > 0 && ours_mean > 0 && bare_mean > 0) {
        std::printf("  %s thread(s): %.2f ms / %.2f ms = %.3f;  %.2f ms / %.2f ms = %.3f\n",
                    threads, ours, bare, ours / bare, ours_mean, bare_mean, ours_mean / bare_mean);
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
