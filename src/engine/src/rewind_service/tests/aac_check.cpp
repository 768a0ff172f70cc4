#include "rewind_service/tests/aac_check.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>

#include "core/utility.h"

namespace test {

aac_decoded_t decode_aac(const std::vector<std::uint8_t>& config,
                         const std::vector<std::vector<std::uint8_t>>& packets) {
  aac_decoded_t out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const auto release = util::fail_guard([&] {
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
  });
  if (!ctx || !pkt || !frame) {
    out.error = "no AAC decoder";
    return out;
  }
  ctx->extradata =
      static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  std::copy(config.begin(), config.end(), ctx->extradata);
  ctx->extradata_size = static_cast<int>(config.size());
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    out.error = "the decoder did not open";
    return out;
  }
  for (const auto& bytes : packets) {
    // The decoder reads a little past the end.
    std::vector<std::uint8_t> padded{bytes};
    padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    pkt->data = padded.data();
    pkt->size = static_cast<int>(bytes.size());
    if (avcodec_send_packet(ctx, pkt) < 0) {
      out.error = "a packet was refused";
      return out;
    }
    while (avcodec_receive_frame(ctx, frame) == 0) {
      if (frame->format != AV_SAMPLE_FMT_FLTP) {
        out.error = "not planar float";
        return out;
      }
      const auto* samples = reinterpret_cast<const float*>(frame->data[0]);
      out.left.insert(out.left.end(), samples, samples + frame->nb_samples);
      av_frame_unref(frame);
    }
  }
  return out;
}

double tone_frequency(const std::vector<float>& samples, std::size_t skip, int rate) {
  std::size_t first = 0;
  std::size_t last = 0;
  int crossings = 0;
  for (std::size_t i = skip + 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
      if (crossings == 0) {
        first = i;
      }
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) {
    return 0.0;
  }
  return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

} // namespace test
