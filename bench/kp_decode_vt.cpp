// Decode time per 1080p H.264 frame of the second player's decoder, in the same run:
//   vtdecoder  VtDecoder on the VideoToolbox stand-in: Annex B preparation with the SPS
//              rewrite, format checks, the session's decode and the bi-planar repack into a
//              pixel buffer, as the decoder thread calls it;
//   libavcodec bare libavcodec decoding the same Annex B frames with the same threads, the
//              planar picture it gives left where it is.
// The frames are a 60-frame 1080p stream with one key frame, made in-process by libx264 as
// the host's low-latency encoder would (no B-frames, one reference). Ends with
// vtdecoder / libavcodec (medians over repetitions when --benchmark_repetitions is given).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <benchmark/benchmark.h>

#include "median_reporter.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "kp_decode/vt.h"

namespace {

constexpr int k_width = 1920;
constexpr int k_height = 1080;
constexpr int k_frames = 60;
constexpr int k_decode_threads = 2; // what the stand-in's sessions use

using frames_t = std::vector<std::shared_ptr<const std::vector<std::uint8_t>>>;

// A moving test picture encoded once per process.
const frames_t& frames() {
  static const frames_t encoded = [] {
    frames_t out;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (ctx == nullptr) {
      return out;
    }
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
      for (int y = 0; y < k_height; ++y) {
        for (int x = 0; x < k_width; ++x) {
          frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x + y * 2 + i * 5);
        }
      }
      for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < k_height / 2; ++y) {
          for (int x = 0; x < k_width / 2; ++x) {
            frame->data[p][y * frame->linesize[p] + x] =
                static_cast<std::uint8_t>(128 + (x ^ y) + i * p);
          }
        }
      }
      frame->pts = i;
      avcodec_send_frame(ctx, frame);
      while (avcodec_receive_packet(ctx, packet) == 0) {
        out.push_back(std::make_shared<const std::vector<std::uint8_t>>(
            packet->data, packet->data + packet->size));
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

void BM_decode_vtdecoder(benchmark::State& state) {
  const auto& units = frames();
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
  const auto& units = frames();
  if (units.size() != k_frames) {
    state.SkipWithError("encode");
    return;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->thread_count = k_decode_threads;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& bytes = *units[i];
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

BENCHMARK(BM_decode_vtdecoder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(240);
BENCHMARK(BM_decode_libavcodec)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(240);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    const double ours = median("BM_decode_vtdecoder/");
    const double bare = median("BM_decode_libavcodec/");
    if (ours > 0 && bare > 0) {
      std::printf("\nmedian decode time per 1080p H.264 frame: VtDecoder / bare libavcodec:\n"
                  "  %.2f ms / %.2f ms = %.3f\n",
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
