// Per-frame encode latency of each working encoder family (FFmpeg's software encoders and
// the native VideoToolbox path) at 720p and 1080p, the native path against bare libx264 and
// libx265 at its settings, and the cost of the parameter-set rewrite: building the corrected
// sets from an IDR frame, and applying them to one.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <sched.h>

#include <CoreVideo/CoreVideo.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "cbs/rewrite.h"
#include "video/encode_session.h"
#include "video/macos/av_img.h"
#include "video/macos/nv12_zero_device.h"
#include "video/video.h"
#include "video/video_colorspace.h"
#include "video/video_encoder.h"
#include "median_reporter.h"
#include "native_encode.h"

namespace {

struct bgra_t : platf::img_t {
  bgra_t(int w, int h) : pixels(static_cast<std::size_t>(w) * h * 4) {
    width = w;
    height = h;
    pixel_pitch = 4;
    row_pitch = w * 4;
    data = pixels.data();
  }
  void paint(int seed) {
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = static_cast<std::uint8_t>(i / 4 + seed);
      pixels[i + 1] = static_cast<std::uint8_t>(i / 4096 + seed * 3);
      pixels[i + 2] = static_cast<std::uint8_t>(seed * 7);
    }
  }
  std::vector<std::uint8_t> pixels;
};

video::config_t request(int format, int width, int height) {
  video::config_t r{};
  r.width = width;
  r.height = height;
  r.framerate = 60;
  r.bitrate = 10000;
  r.slices_per_frame = 1;
  r.encoder_csc_mode = 2;
  r.video_format = format;
  return r;
}

// Capability bits as probing finds them here, so sessions open without a probe.
void mark_families_usable() {
  for (auto* codec : {&video::software.h264, &video::software.hevc, &video::videotoolbox.h264,
                      &video::videotoolbox.hevc}) {
    (*codec)[video::PASSED] = true;
    (*codec)[video::VUI_PARAMETERS] = true;
  }
  av_log_set_level(AV_LOG_QUIET);
}

// One frame through the FFmpeg software family: convert the captured image, encode, take
// the packet.
void BM_software_frame(benchmark::State& state) {
  mark_families_usable();
  const auto r = request(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                         static_cast<int>(state.range(2)));
  bench::idle_display_t display;
  auto device = std::make_unique<platf::avcodec_encode_device_t>();
  device->colorspace = video::colorspace_from_client_config(r, false);
  auto session = video::make_encode_session(&display, video::software, r, r.width, r.height,
                                            std::move(device));
  if (!session) {
    state.SkipWithError("no session");
    return;
  }
  auto mail = std::make_shared<safe::mail_raw_t>();
  auto packets = mail->queue<video::packet_t>(mail::video_packets);
  bgra_t img{r.width, r.height};
  std::int64_t n = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    img.paint(static_cast<int>(n));
    state.ResumeTiming();
    session->convert(img);
    if (n == 0) {
      session->request_idr_frame();
    }
    session->encode(++n, packets, nullptr, std::nullopt);
    session->request_normal_frame();
    while (auto packet = packets->pop(std::chrono::milliseconds{0})) {
      bytes += packet->data_size();
    }
  }
  state.counters["kB/frame"] =
      benchmark::Counter(static_cast<double>(bytes) / 1000.0 / static_cast<double>(n));
}
BENCHMARK(BM_software_frame)
    ->ArgNames({"hevc", "w", "h"})
    ->Args({0, 1280, 720})
    ->Args({0, 1920, 1080})
    ->Args({1, 1280, 720})
    ->Args({1, 1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One frame through the native VideoToolbox session: attach the pixel buffer, encode, wait
// for the output.
void BM_native_frame(benchmark::State& state) {
  mark_families_usable();
  const auto r = request(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                         static_cast<int>(state.range(2)));
  bench::idle_display_t display;
  auto device = std::make_unique<platf::nv12_zero_device>();
  device->colorspace = video::colorspace_from_client_config(r, false);
  device->init(
      nullptr, platf::pix_fmt_e::nv12, [](void*, int, int, bool) {}, [](void*, unsigned int) {});
  auto session = video::make_encode_session(&display, video::videotoolbox, r, r.width, r.height,
                                            std::move(device));
  if (!session) {
    state.SkipWithError("no session");
    return;
  }
  // A few distinct buffers, as a capture stream cycles through its pool.
  std::vector<std::shared_ptr<platf::av_img_t>> images;
  for (int i = 0; i < 4; ++i) {
    CVPixelBufferRef pixels = nullptr;
    CVPixelBufferCreate(nullptr, r.width, r.height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange,
                        nullptr, &pixels);
    auto* luma = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixels, 0));
    const std::size_t pitch = CVPixelBufferGetBytesPerRowOfPlane(pixels, 0);
    for (int y = 0; y < r.height; ++y) {
      std::memset(luma + y * pitch, 16 + (y * 3 + i * 40) % 200, static_cast<std::size_t>(r.width));
    }
    auto img = std::make_shared<platf::av_img_t>();
    img->pixel_buffer = std::make_shared<platf::av_pixel_buf_t>(pixels);
    CVPixelBufferRelease(pixels);
    images.push_back(img);
  }
  auto mail = std::make_shared<safe::mail_raw_t>();
  auto packets = mail->queue<video::packet_t>(mail::video_packets);
  std::int64_t n = 0;
  for (auto _ : state) {
    session->convert(*images[static_cast<std::size_t>(n % 4)]);
    if (n == 0) {
      session->request_idr_frame();
    }
    session->encode(++n, packets, nullptr, std::nullopt);
    benchmark::DoNotOptimize(packets->pop(std::chrono::milliseconds{0}));
  }
}
BENCHMARK(BM_native_frame)
    ->ArgNames({"hevc", "w", "h"})
    ->Args({0, 1280, 720})
    ->Args({0, 1920, 1080})
    ->Args({1, 1280, 720})
    ->Args({1, 1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The stand-in encoder's pool: the cores this process may use less one, at most eight, at
// most one thread per 64 rows (x265 takes at most four of them).
int pool_threads(int height) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  return std::min(std::clamp(cores - 1, 1, 8), std::max(1, height / 64));
}

// Bare libx264 or libx265 with the settings the native session's encoder opens with (speed
// over quality, as the engine asks, 10 Mbit/s, key frames only on request), fed pictures
// already in the encoder's format: what the native path costs beyond the encoder's own work.
// threads 0 is the encoder's pool, 1 a single thread, 8 the pool's largest, -1 the settings it
// had before the pool (x265 without a pool, x264 with its automatic thread count).
void BM_bare_encoder_frame(benchmark::State& state) {
  av_log_set_level(AV_LOG_QUIET);
  const bool hevc = state.range(0) != 0;
  const int width = static_cast<int>(state.range(1));
  const int height = static_cast<int>(state.range(2));
  const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  if (!ctx) {
    state.SkipWithError("no encoder");
    return;
  }
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1001, 60000};
  ctx->framerate = AVRational{60000, 1001};
  ctx->max_b_frames = 0;
  ctx->gop_size = INT_MAX;
  ctx->keyint_min = INT_MAX;
  ctx->flags |= AV_CODEC_FLAG_CLOSED_GOP | AV_CODEC_FLAG_LOW_DELAY;
  ctx->bit_rate = 10000000;
  ctx->color_range = AVCOL_RANGE_MPEG;
  const int threads = state.range(3) > 0 ? static_cast<int>(state.range(3)) : pool_threads(height);
  AVDictionary* options = nullptr;
  av_dict_set(&options, "tune", "zerolatency", 0);
  av_dict_set(&options, "forced-idr", "1", 0);
  const bool single = state.range(3) < 0;
  if (hevc) {
    av_dict_set(&options, "preset", "ultrafast", 0);
    const std::string params =
        single ? "log-level=error:info=0:repeat-headers=1:pools=none:frame-threads=1"
               : "log-level=error:info=0:repeat-headers=1:frame-threads=1:wpp=1:rc-lookahead=0:"
                 "lookahead-slices=0:bframes=0:pools=" +
                     std::to_string(state.range(3) > 0 ? threads : std::min(threads, 4));
    av_dict_set(&options, "x265-params", params.c_str(), 0);
  } else if (single) {
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "profile", "high", 0);
    av_dict_set(&options, "x264-params", "8x8dct=1", 0);
  } else {
    // The fastest preset with High's 8x8 transform, as the session asks for High.
    av_dict_set(&options, "preset", "ultrafast", 0);
    av_dict_set(&options, "profile", "high", 0);
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->thread_count = threads;
    const std::string params =
        "sliced-threads=1:sync-lookahead=0:rc-lookahead=0:bframes=0:8x8dct=1:threads=" +
        std::to_string(threads);
    av_dict_set(&options, "x264-params", params.c_str(), 0);
  }
  const int status = avcodec_open2(ctx, codec, &options);
  av_dict_free(&options);
  if (status < 0) {
    avcodec_free_context(&ctx);
    state.SkipWithError("encoder did not open");
    return;
  }
  // The same four pictures as the native benchmark's buffers: luma bands, grey chroma.
  std::vector<AVFrame*> frames;
  for (int i = 0; i < 4; ++i) {
    AVFrame* f = av_frame_alloc();
    f->format = ctx->pix_fmt;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    for (int y = 0; y < height; ++y) {
      std::memset(f->data[0] + y * f->linesize[0], 16 + (y * 3 + i * 40) % 200,
                  static_cast<std::size_t>(width));
    }
    for (int p = 1; p < 3; ++p) {
      for (int y = 0; y < height / 2; ++y) {
        std::memset(f->data[p] + y * f->linesize[p], 128, static_cast<std::size_t>(width / 2));
      }
    }
    frames.push_back(f);
  }
  AVPacket* packet = av_packet_alloc();
  std::int64_t n = 0;
  for (auto _ : state) {
    AVFrame* f = frames[static_cast<std::size_t>(n % 4)];
    f->pts = n;
    f->pict_type = n == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    ++n;
    avcodec_send_frame(ctx, f);
    while (avcodec_receive_packet(ctx, packet) == 0) {
      av_packet_unref(packet);
    }
  }
  state.counters["threads"] = hevc && state.range(3) == 0 ? std::min(threads, 4) : threads;
  av_packet_free(&packet);
  for (auto* f : frames) {
    av_frame_free(&f);
  }
  avcodec_free_context(&ctx);
}
BENCHMARK(BM_bare_encoder_frame)
    ->ArgNames({"hevc", "w", "h", "threads"})
    ->Args({0, 1920, 1080, 0})
    ->Args({0, 1920, 1080, 1})
    ->Args({0, 1920, 1080, -1})
    ->Args({1, 1920, 1080, 0})
    ->Args({1, 1920, 1080, 1})
    ->Args({1, 1920, 1080, 8})
    ->Args({1, 1920, 1080, -1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A real 1080p IDR access unit of the software family.
std::vector<std::uint8_t> idr_packet(int format) {
  mark_families_usable();
  const auto r = request(format, 1920, 1080);
  bench::idle_display_t display;
  auto device = std::make_unique<platf::avcodec_encode_device_t>();
  device->colorspace = video::colorspace_from_client_config(r, false);
  config::video.min_threads = 1;
  auto session = video::make_encode_session(&display, video::software, r, r.width, r.height,
                                            std::move(device));
  std::vector<std::uint8_t> bytes;
  if (!session) {
    return bytes;
  }
  auto mail = std::make_shared<safe::mail_raw_t>();
  auto packets = mail->queue<video::packet_t>(mail::video_packets);
  bgra_t img{r.width, r.height};
  img.paint(1);
  session->convert(img);
  session->request_idr_frame();
  session->encode(1, packets, nullptr, std::nullopt);
  if (auto packet = packets->pop(std::chrono::milliseconds{0})) {
    bytes.assign(packet->data(), packet->data() + packet->data_size());
  }
  return bytes;
}

// Building the corrected sets, once per session, from its first IDR frame.
void BM_rewrite_build(benchmark::State& state) {
  const bool hevc = state.range(0) != 0;
  const auto packet = idr_packet(hevc ? 1 : 0);
  const cbs::colour_params_t params{1, true, 1, 1, 1};
  for (auto _ : state) {
    if (hevc) {
      benchmark::DoNotOptimize(cbs::rewrite_h265(packet, params));
    } else {
      benchmark::DoNotOptimize(cbs::rewrite_h264(packet, params));
    }
  }
  state.counters["packet kB"] = static_cast<double>(packet.size()) / 1000.0;
}
BENCHMARK(BM_rewrite_build)->ArgNames({"hevc"})->Arg(0)->Arg(1);

// Applying the replacements to one IDR frame, as a sender does for every IDR it sends.
void BM_rewrite_apply(benchmark::State& state) {
  const bool hevc = state.range(0) != 0;
  const auto packet = idr_packet(hevc ? 1 : 0);
  const cbs::colour_params_t params{1, true, 1, 1, 1};
  std::vector<std::pair<std::string, std::string>> entries;
  if (hevc) {
    auto r = cbs::rewrite_h265(packet, params);
    entries.emplace_back(std::string(r.vps.as_encoded.begin(), r.vps.as_encoded.end()),
                         std::string(r.vps.corrected.begin(), r.vps.corrected.end()));
    entries.emplace_back(std::string(r.sps.as_encoded.begin(), r.sps.as_encoded.end()),
                         std::string(r.sps.corrected.begin(), r.sps.corrected.end()));
  } else {
    auto r = cbs::rewrite_h264(packet, params);
    entries.emplace_back(std::string(r.sps.as_encoded.begin(), r.sps.as_encoded.end()),
                         std::string(r.sps.corrected.begin(), r.sps.corrected.end()));
  }
  const std::string original(packet.begin(), packet.end());
  for (auto _ : state) {
    std::string bytes = original;
    for (const auto& [from, to] : entries) {
      const auto at = bytes.find(from);
      if (at != std::string::npos) {
        bytes.replace(at, from.size(), to);
      }
    }
    benchmark::DoNotOptimize(bytes.data());
  }
}
BENCHMARK(BM_rewrite_apply)->ArgNames({"hevc"})->Arg(0)->Arg(1);

// Prints the usual table, then the native path's 1080p frame against the bare encoder's.
class native_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    print_ratio("1080p H.264 frame, native session vs bare libx264",
                "BM_native_frame/hevc:0/w:1920/h:1080",
                "BM_bare_encoder_frame/hevc:0/w:1920/h:1080/threads:0", "ms");
    print_ratio("1080p HEVC frame, native session vs bare libx265",
                "BM_native_frame/hevc:1/w:1920/h:1080",
                "BM_bare_encoder_frame/hevc:1/w:1920/h:1080/threads:0", "ms");
  }
};

} // namespace

int main(int argc, char** argv) {
  native_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
