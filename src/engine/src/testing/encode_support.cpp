#include "testing/encode_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <library_leaks/library_leaks.h>

namespace test {

std::vector<std::vector<std::uint8_t>> encode(const encode_request_t& request) {
  std::vector<std::vector<std::uint8_t>> packets;
  const AVCodec* codec = avcodec_find_encoder_by_name(request.encoder.c_str());
  if (!codec) {
    return packets;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = request.width;
  ctx->height = request.height;
  ctx->time_base = {1, 30};
  ctx->framerate = {30, 1};
  ctx->pix_fmt = static_cast<AVPixelFormat>(request.pix_fmt);
  ctx->max_b_frames = 0;
  ctx->gop_size = request.gop_size;
  ctx->bit_rate = request.bit_rate;
  if (request.refs) {
    ctx->refs = request.refs;
  }
  ctx->color_primaries = static_cast<AVColorPrimaries>(request.colour_primaries);
  ctx->color_trc = static_cast<AVColorTransferCharacteristic>(request.transfer);
  ctx->colorspace = static_cast<AVColorSpace>(request.matrix);
  ctx->color_range = static_cast<AVColorRange>(request.range);
  AVDictionary* options = nullptr;
  for (const auto& [name, value] : request.options) {
    av_dict_set(&options, name.c_str(), value.c_str(), 0);
  }
  const int opened = avcodec_open2(ctx, codec, &options);
  av_dict_free(&options);
  if (opened < 0) {
    avcodec_free_context(&ctx);
    return packets;
  }
  AVFrame* frame = av_frame_alloc();
  frame->format = ctx->pix_fmt;
  frame->width = ctx->width;
  frame->height = ctx->height;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      packets.emplace_back(packet->data, packet->data + packet->size);
      av_packet_unref(packet);
    }
  };
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(ctx->pix_fmt);
  const int bytes_per_sample = desc->comp[0].depth > 8 ? 2 : 1;
  for (int n = 0; n < request.frames; ++n) {
    av_frame_make_writable(frame);
    for (int plane = 0; plane < 3 && frame->data[plane]; ++plane) {
      const int rows =
          plane == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h);
      for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < frame->linesize[plane] / bytes_per_sample; ++x) {
          const int value = (x * 3 + y * 5 + n * 7 + plane * 40) & 0xFF;
          if (bytes_per_sample == 2) {
            reinterpret_cast<std::uint16_t*>(frame->data[plane] + y * frame->linesize[plane])[x] =
                static_cast<std::uint16_t>(value << 2);
          } else {
            frame->data[plane][y * frame->linesize[plane] + x] = static_cast<std::uint8_t>(value);
          }
        }
      }
    }
    frame->pts = n;
    if (avcodec_send_frame(ctx, frame) == 0) {
      drain();
    }
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return packets;
}

} // namespace test

#if defined(__SANITIZE_ADDRESS__)
// libx265 keeps some of its frame-filter and thread-pool allocations past encoder close.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return tf::library_leak_suppressions;
}
#endif
