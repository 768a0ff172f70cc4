#include "h264_stream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>

namespace bench {

const h264_frames_t& h264_1080p_stream() {
  static const h264_frames_t encoded = [] {
    h264_frames_t out;
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (ctx == nullptr) {
      return out;
    }
    ctx->width = h264_width;
    ctx->height = h264_height;
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    ctx->time_base = {1, 60};
    ctx->gop_size = h264_frames;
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
    frame->width = h264_width;
    frame->height = h264_height;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    for (int i = 0; i < h264_frames; ++i) {
      av_frame_make_writable(frame);
      for (int y = 0; y < h264_height; ++y) {
        for (int x = 0; x < h264_width; ++x) {
          frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x + y * 2 + i * 5);
        }
      }
      for (int p = 1; p < 3; ++p) {
        for (int y = 0; y < h264_height / 2; ++y) {
          for (int x = 0; x < h264_width / 2; ++x) {
            frame->data[p][y * frame->linesize[p] + x] = static_cast<std::uint8_t>(128 + (x ^ y) + i * p);
          }
        }
      }
      frame->pts = i;
      avcodec_send_frame(ctx, frame);
      while (avcodec_receive_packet(ctx, packet) == 0) {
        out.push_back(std::make_shared<const std::vector<std::uint8_t>>(packet->data, packet->data + packet->size));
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

void decode_with_libavcodec(benchmark::State& state) {
  const auto& units = h264_1080p_stream();
  if (units.size() != static_cast<std::size_t>(h264_frames)) {
    state.SkipWithError("encode");
    return;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->thread_count = h264_decode_threads;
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

} // namespace bench
