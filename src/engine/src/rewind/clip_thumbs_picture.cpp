// Key frame decoding, fitting, the canvas, drawing and JPEG encoding of the clip thumbnails.
#include "rewind/clip_thumbs_picture.h"

#include <algorithm>
#include <array>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
}

#include "rewind/rewind_locked.h"

namespace clip_thumbs {
namespace {

constexpr std::array<std::uint8_t, 4> start{0, 0, 0, 1};
constexpr std::size_t padding = 64;  // zero bytes the decoder may read past the packet

bool carries_sps(std::span<const std::uint8_t> keyframe) {
  if (keyframe.size() < 4) {
    return false;
  }
  for (std::size_t p = 0; p + 4 <= keyframe.size(); ++p) {
    if (keyframe[p] == 0 && keyframe[p + 1] == 0 && keyframe[p + 2] == 1 &&
        (keyframe[p + 3] & 0x1F) == 7) {
      return true;
    }
  }
  return false;
}

// Within the capacity reserved for it.
void append(std::vector<std::uint8_t>& to, std::span<const std::uint8_t> bytes) {
  const std::size_t at = to.size();
  to.resize(at + bytes.size());
  if (!bytes.empty()) {
    std::memcpy(to.data() + at, bytes.data(), bytes.size());
  }
}

int fitted_side(double scale, int side) {
  const int fitted = static_cast<int>(scale * side) & ~1;
  return fitted <= 2 ? 2 : fitted;
}

} // namespace

void av_deleter_t::operator()(AVFrame* frame) const {
  av_frame_free(&frame);
}

void av_deleter_t::operator()(AVPacket* packet) const {
  av_packet_free(&packet);
}

void av_deleter_t::operator()(AVCodecContext* context) const {
  avcodec_free_context(&context);
}

void av_deleter_t::operator()(SwsContext* scaler) const {
  sws_freeContext(scaler);
}

keyframe_decoder_t::keyframe_decoder_t() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) {
    return;
  }
  std::unique_ptr<AVCodecContext, av_deleter_t> made(avcodec_alloc_context3(codec));
  packet.reset(av_packet_alloc());
  frame.reset(av_frame_alloc());
  if (!made || !packet || !frame) {
    return;
  }
  // One key frame in gives one picture out, without frame-reordering delay.
  made->thread_count = 1;
  made->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(made.get(), codec, nullptr) < 0) {
    return;
  }
  context = std::move(made);
}

keyframe_decoder_t::~keyframe_decoder_t() {
  rewind_track::secure_zero(buffer.data(), buffer.size());
}

const AVFrame* keyframe_decoder_t::decode(std::span<const std::uint8_t> sps,
                                          std::span<const std::uint8_t> pps,
                                          std::span<const std::uint8_t> keyframe) {
  if (!context) {
    return nullptr;
  }
  const bool prepend = !carries_sps(keyframe) && !sps.empty();
  const std::size_t size =
      (prepend ? 2 * start.size() + sps.size() + pps.size() : 0) + keyframe.size();
  if (size > static_cast<std::size_t>(INT32_MAX) - padding) {
    return nullptr;
  }
  // The old bytes are wiped before a larger block may take the buffer's place, and the buffer
  // is sized once, so no copy of a key frame is left behind unwiped.
  rewind_track::secure_zero(buffer.data(), buffer.size());
  buffer.clear();
  buffer.reserve(size + padding);
  if (prepend) {
    append(buffer, start);
    append(buffer, sps);
    append(buffer, start);
    append(buffer, pps);
  }
  append(buffer, keyframe);
  buffer.resize(size + padding, 0);

  // Each key frame decodes on its own.
  avcodec_flush_buffers(context.get());
  av_packet_unref(packet.get());
  av_frame_unref(frame.get());
  packet->data = buffer.data();
  packet->size = static_cast<int>(size);
  packet->flags |= AV_PKT_FLAG_KEY;
  int received = AVERROR(EINVAL);
  if (avcodec_send_packet(context.get(), packet.get()) == 0) {
    received = avcodec_receive_frame(context.get(), frame.get());
    if (received == AVERROR(EAGAIN)) {
      avcodec_send_packet(context.get(), nullptr);
      received = avcodec_receive_frame(context.get(), frame.get());
    }
  }
  packet->data = nullptr;
  packet->size = 0;
  if (received < 0 || frame->width < 1 || frame->height < 1) {
    return nullptr;
  }
  return frame.get();
}

picture_size_t fit(int frame_width, int frame_height, int box_width, int box_height) {
  double scale = std::min(static_cast<double>(box_width) / frame_width, 1.0);
  scale = std::min(static_cast<double>(box_height) / frame_height, scale);
  return {fitted_side(scale, frame_width), fitted_side(scale, frame_height)};
}

frame_ptr_t canvas(int width, int height) {
  frame_ptr_t made(av_frame_alloc());
  if (!made) {
    return nullptr;
  }
  made->format = AV_PIX_FMT_YUVJ420P;
  made->width = width;
  made->height = height;
  made->color_range = AVCOL_RANGE_JPEG;
  if (av_frame_get_buffer(made.get(), 0) < 0) {
    return nullptr;
  }
  for (int row = 0; row < height; ++row) {
    std::fill_n(made->data[0] + static_cast<std::ptrdiff_t>(row) * made->linesize[0], width, 0);
  }
  const int chroma_rows = (height + 1) / 2;
  const int chroma_width = (width + 1) / 2;
  for (int plane = 1; plane <= 2; ++plane) {
    for (int row = 0; row < chroma_rows; ++row) {
      std::fill_n(made->data[plane] + static_cast<std::ptrdiff_t>(row) * made->linesize[plane],
                  chroma_width, 128);
    }
  }
  return made;
}

void wipe(frame_ptr_t& frame) {
  if (!frame) {
    return;
  }
  const int chroma_rows = (frame->height + 1) / 2;
  rewind_track::secure_zero(frame->data[0],
                            static_cast<std::size_t>(frame->linesize[0]) * frame->height);
  for (int plane = 1; plane <= 2; ++plane) {
    rewind_track::secure_zero(frame->data[plane],
                              static_cast<std::size_t>(frame->linesize[plane]) * chroma_rows);
  }
  frame.reset();
}

bool draw(const AVFrame& source, AVFrame& target, int x, int y, int w, int h) {
  std::unique_ptr<SwsContext, av_deleter_t> scaler(
      sws_getContext(source.width, source.height, static_cast<AVPixelFormat>(source.format), w, h,
                     AV_PIX_FMT_YUVJ420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler) {
    return false;
  }
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  const int source_full = source.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
  sws_setColorspaceDetails(scaler.get(), bt709, source_full, bt709, 1, 0, 1 << 16, 1 << 16);
  std::uint8_t* const planes[4] = {
      target.data[0] + static_cast<std::ptrdiff_t>(y) * target.linesize[0] + x,
      target.data[1] + static_cast<std::ptrdiff_t>(y / 2) * target.linesize[1] + x / 2,
      target.data[2] + static_cast<std::ptrdiff_t>(y / 2) * target.linesize[2] + x / 2,
      nullptr};
  const int rows = sws_scale(scaler.get(), source.data, source.linesize, 0, source.height, planes,
                             target.linesize);
  return rows == h;
}

} // namespace clip_thumbs
