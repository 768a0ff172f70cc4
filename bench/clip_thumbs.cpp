// The sprite sheet of a 60-second clip (one 1080p key frame a second, 120 tiles of 160 x 90 and
// the JPEG), against plain libavcodec decoding of the same key frames with one decoder and
// swscale scaling each picture into its tiles with one scaler, in the same run.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdio>
#include <vector>

#include "median_reporter.h"
#include "rewind/clip_thumbs.h"

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int seconds = 60;
constexpr std::uint64_t end_us = seconds * 1'000'000ULL;
constexpr std::uint64_t tile_us = 500'000;

// Sixty key frames of a moving picture, each an IDR access unit with its SPS and PPS, made by
// libx264 with low-latency settings; empty when libx264 is missing.
const std::vector<std::vector<std::uint8_t>>& key_frames() {
  static const auto made = [] {
    std::vector<std::vector<std::uint8_t>> out;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (ctx == nullptr) {
      return out;
    }
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // Every frame a key frame, each about the 150 kB a key frame of a 20 Mbit/s 1080p60
    // recording takes.
    ctx->time_base = {1, 60};
    ctx->gop_size = 1;
    ctx->max_b_frames = 0;
    ctx->bit_rate = 72'000'000;
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "x264-params", "repeat-headers=1", 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
      avcodec_free_context(&ctx);
      return out;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = ctx->pix_fmt;
    frame->width = width;
    frame->height = height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    for (int i = 0; i < seconds; ++i) {
      av_frame_make_writable(frame);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x + y * 2 + i * 9);
        }
      }
      for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < height / 2; ++y) {
          for (int x = 0; x < width / 2; ++x) {
            frame->data[p][y * frame->linesize[p] + x] =
                static_cast<std::uint8_t>(128 + (x ^ y) + i * p);
          }
        }
      }
      frame->pts = i;
      avcodec_send_frame(ctx, frame);
      while (avcodec_receive_packet(ctx, packet) == 0) {
        out.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
      }
    }
    avcodec_send_frame(ctx, nullptr);
    while (avcodec_receive_packet(ctx, packet) == 0) {
      out.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    return out;
  }();
  return made;
}

void BM_sprite_ours(benchmark::State& state) {
  const auto& frames = key_frames();
  if (frames.size() != static_cast<std::size_t>(seconds)) {
    state.SkipWithError("libx264 is missing");
    return;
  }
  std::vector<clip_thumbs::keyframe_t> keyframes;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    keyframes.push_back({i * 1'000'000, frames[i]});
    bytes += frames[i].size();
  }
  state.counters["key_frame_kB"] = static_cast<double>(bytes) / frames.size() / 1000;
  for (auto _ : state) {
    auto sprite = clip_thumbs::sprite({}, {}, keyframes, 0, end_us);
    if (!sprite) {
      state.SkipWithError("the sprite failed");
      return;
    }
    benchmark::DoNotOptimize(sprite->bytes.data());
  }
}
BENCHMARK(BM_sprite_ours)->Unit(benchmark::kMillisecond);

// Each key frame decoded once, then scaled into each of its two tiles; no canvas, no JPEG.
void BM_decode_and_scale_libavcodec(benchmark::State& state) {
  const auto& frames = key_frames();
  if (frames.size() != static_cast<std::size_t>(seconds)) {
    state.SkipWithError("libx264 is missing");
    return;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  avcodec_open2(ctx, codec, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  std::uint8_t* tile[4] = {};
  int tile_lines[4] = {};
  av_image_alloc(tile, tile_lines, 160, 90, AV_PIX_FMT_YUV420P, 32);
  SwsContext* scaler = nullptr;
  std::vector<std::vector<std::uint8_t>> padded;
  for (const auto& frame : frames) {
    padded.push_back(frame);
    padded.back().resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < padded.size(); ++i) {
      avcodec_flush_buffers(ctx);
      packet->data = padded[i].data();
      packet->size = static_cast<int>(frames[i].size());
      packet->flags = AV_PKT_FLAG_KEY;
      avcodec_send_packet(ctx, packet);
      if (avcodec_receive_frame(ctx, picture) == AVERROR(EAGAIN)) {
        avcodec_send_packet(ctx, nullptr);
        avcodec_receive_frame(ctx, picture);
      }
      packet->data = nullptr;
      packet->size = 0;
      scaler = sws_getCachedContext(scaler, picture->width, picture->height,
                                    static_cast<AVPixelFormat>(picture->format), 160, 90,
                                    AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
      for (std::uint64_t t = 0; t < 1'000'000; t += tile_us) {
        benchmark::DoNotOptimize(
            sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, tile,
                      tile_lines));
      }
      benchmark::ClobberMemory();
    }
  }
  sws_freeContext(scaler);
  av_freep(&tile[0]);
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
}
BENCHMARK(BM_decode_and_scale_libavcodec)->Unit(benchmark::kMillisecond);

class ratio_reporter_t : public bench::median_reporter_t {
  void print_ratios() override {
    std::printf("\nours / plain libavcodec decoding and swscale scaling, median time:\n");
    print_ratio("sprite of 60 s, 60 key frames of 1080p, 120 tiles", "BM_sprite_ours/",
                "BM_decode_and_scale_libavcodec/", "ms");
  }
};

} // namespace

int main(int argc, char** argv) {
  av_log_set_level(AV_LOG_ERROR);
  ratio_reporter_t reporter;
  return bench::run_benchmarks(argc, argv, reporter);
}
