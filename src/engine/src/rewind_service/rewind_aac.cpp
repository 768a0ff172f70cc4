#include "rewind_service/rewind_aac.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>

#include "rewind/rewind_locked.h"

namespace rewind_track {

namespace {

// Wipes and empties a sample queue; the samples are recorded sound.
void wipe(std::vector<float>& samples) {
  secure_zero(samples.data(), samples.size() * sizeof(float));
  samples.clear();
}

void take_front(std::vector<float>& samples, std::size_t n) {
  // The samples that move down overwrite those taken; the tail that is cut off is wiped.
  std::copy(samples.begin() + static_cast<std::ptrdiff_t>(n), samples.end(), samples.begin());
  const std::size_t kept = samples.size() - n;
  secure_zero(samples.data() + kept, n * sizeof(float));
  samples.resize(kept);
}

void drain(aac_encoder_t& encoder, const aac_sink_f& sink) {
  const auto frame_size = static_cast<std::uint32_t>(encoder.context->frame_size);
  while (avcodec_receive_packet(encoder.context, encoder.packet) == 0) {
    // The encoder's priming frame comes out with a negative time stamp: it lies before the
    // base, and before the clock's start it reads as 0.
    const std::int64_t offset_us = encoder.packet->pts * 1000000 / aac_sample_rate;
    const std::int64_t at = static_cast<std::int64_t>(encoder.base_us) + offset_us;
    const std::uint64_t t = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    if (sink) {
      sink(t, {encoder.packet->data, static_cast<std::size_t>(encoder.packet->size)}, frame_size);
    }
    secure_zero(encoder.packet->data, static_cast<std::size_t>(encoder.packet->size));
    av_packet_unref(encoder.packet);
  }
}

// Encodes every whole frame the queues hold; samples short of a frame wait for more.
void encode_frames(aac_encoder_t& encoder, const aac_sink_f& sink) {
  const auto frame_size = static_cast<std::size_t>(encoder.context->frame_size);
  while (encoder.left.size() >= frame_size) {
    if (av_frame_make_writable(encoder.frame) < 0) {
      return;
    }
    std::memcpy(encoder.frame->data[0], encoder.left.data(), frame_size * sizeof(float));
    std::memcpy(encoder.frame->data[1], encoder.right.data(), frame_size * sizeof(float));
    take_front(encoder.left, frame_size);
    take_front(encoder.right, frame_size);
    encoder.frame->pts = encoder.next_pts;
    encoder.next_pts += static_cast<std::int64_t>(frame_size);
    if (avcodec_send_frame(encoder.context, encoder.frame) < 0) {
      return;
    }
    drain(encoder, sink);
  }
}

// n samples of silence on both channels, a frame at a time so the queues stay small.
void take_silence(aac_encoder_t& encoder, std::uint64_t n, const aac_sink_f& sink) {
  const auto frame_size = static_cast<std::uint64_t>(encoder.context->frame_size);
  while (n > 0) {
    const auto step = static_cast<std::size_t>(std::min(n, frame_size));
    encoder.left.resize(encoder.left.size() + step, 0.0f);
    encoder.right.resize(encoder.right.size() + step, 0.0f);
    encoder.samples_in += step;
    n -= step;
    encode_frames(encoder, sink);
  }
}

} // namespace

aac_encoder_t::~aac_encoder_t() {
  if (frame && frame->linesize[0] > 0) {
    for (int plane = 0; plane < 2 && frame->data[plane]; ++plane) {
      secure_zero(frame->data[plane], static_cast<std::size_t>(frame->linesize[0]));
    }
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&context);
  wipe(left);
  wipe(right);
}

std::unique_ptr<aac_encoder_t> open_aac(std::string& error) {
  auto encoder = std::make_unique<aac_encoder_t>();
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) {
    error = "no AAC encoder";
    return nullptr;
  }
  encoder->context = avcodec_alloc_context3(codec);
  if (!encoder->context) {
    error = "no codec context";
    return nullptr;
  }
  AVCodecContext* ctx = encoder->context;
  ctx->sample_rate = aac_sample_rate;
  ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
  ctx->bit_rate = aac_bit_rate;
  ctx->time_base = AVRational{1, aac_sample_rate};
  ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_channel_layout_default(&ctx->ch_layout, 2);
  if (avcodec_open2(ctx, codec, nullptr) < 0 || ctx->frame_size <= 0) {
    error = "the AAC encoder did not open";
    return nullptr;
  }
  encoder->frame = av_frame_alloc();
  encoder->packet = av_packet_alloc();
  if (!encoder->frame || !encoder->packet) {
    error = "no frame or packet";
    return nullptr;
  }
  encoder->frame->nb_samples = ctx->frame_size;
  encoder->frame->format = ctx->sample_fmt;
  encoder->frame->sample_rate = aac_sample_rate;
  if (av_channel_layout_copy(&encoder->frame->ch_layout, &ctx->ch_layout) < 0 ||
      av_frame_get_buffer(encoder->frame, 0) < 0) {
    error = "no frame buffer";
    return nullptr;
  }
  return encoder;
}

std::vector<std::uint8_t> aac_config(const aac_encoder_t& encoder) {
  if (!encoder.context || !encoder.context->extradata || encoder.context->extradata_size <= 0) {
    return {};
  }
  return {encoder.context->extradata, encoder.context->extradata + encoder.context->extradata_size};
}

void feed_samples(aac_encoder_t& encoder, std::span<const float> block, std::uint64_t now_us,
                  const aac_sink_f& sink) {
  if (!encoder.context || !encoder.frame || !encoder.packet) {
    return;
  }
  const std::uint64_t n = block.size() / 2;
  const std::uint64_t length_us = n * 1000000u / aac_sample_rate;
  const std::uint64_t block_start = now_us > length_us ? now_us - length_us : 0;
  const std::uint64_t expected = encoder.samples_in * 1000000u / aac_sample_rate;
  const std::uint64_t predicted = encoder.base_us + expected;
  const std::uint64_t drift =
      block_start > predicted ? block_start - predicted : predicted - block_start;
  if (encoder.samples_in == 0) {
    encoder.base_us = block_start > expected ? block_start - expected : 0;
  } else if (block_start > predicted && drift > aac_reanchor_us && drift <= aac_fill_max_us) {
    // The capture lost this much sound (it holds only a few milliseconds for a reader that
    // falls behind): silence stands in for it, so the sound after it keeps its time and a
    // clip's sound keeps pace with its picture.
    take_silence(encoder, drift * aac_sample_rate / 1000000u, sink);
  } else if (drift > aac_reanchor_us) {
    encoder.base_us = block_start > expected ? block_start - expected : 0;
  }

  encoder.left.reserve(encoder.left.size() + n);
  encoder.right.reserve(encoder.right.size() + n);
  for (std::uint64_t i = 0; i < n; ++i) {
    encoder.left.push_back(block[2 * i]);
    encoder.right.push_back(block[2 * i + 1]);
  }
  encoder.samples_in += n;
  encode_frames(encoder, sink);
}

} // namespace rewind_track
