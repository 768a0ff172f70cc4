#include "cbs/cbs.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "cbs/rewrite.h"
#include "core/logging.h"

namespace cbs {
namespace {

std::span<const std::uint8_t> packet_bytes(const AVPacket* packet) {
  if (!packet || !packet->data || packet->size <= 0) {
    return {};
  }
  return {packet->data, static_cast<std::size_t>(packet->size)};
}

colour_params_t params_of(const AVCodecContext* ctx) {
  colour_params_t p;
  p.refs = ctx->refs;
  p.full_range = ctx->color_range == AVCOL_RANGE_JPEG;
  p.colour_primaries = static_cast<std::uint8_t>(ctx->color_primaries);
  p.transfer_characteristics = static_cast<std::uint8_t>(ctx->color_trc);
  p.matrix_coefficients = static_cast<std::uint8_t>(ctx->colorspace);
  return p;
}

void log_read_error(error_e e) {
  TF_LOG(error) << "Couldn't read packet: " << message(e);
}

} // namespace

nal_t make_sps_h264(const AVCodecContext* ctx, const AVPacket* packet) {
  auto result = rewrite_h264(packet_bytes(packet), params_of(ctx));
  if (result.error != error_e::ok) {
    log_read_error(result.error);
    return {};
  }
  return {std::move(result.sps.corrected), std::move(result.sps.as_encoded)};
}

hevc_t make_sps_hevc(const AVCodecContext* ctx, const AVPacket* packet) {
  auto result = rewrite_h265(packet_bytes(packet), params_of(ctx));
  if (result.error != error_e::ok) {
    log_read_error(result.error);
    return {};
  }
  return {{std::move(result.vps.corrected), std::move(result.vps.as_encoded)},
          {std::move(result.sps.corrected), std::move(result.sps.as_encoded)}};
}

bool validate_sps(const AVPacket* packet, int codec_id) {
  error_e e = error_e::ok;
  const bool vui = codec_id == AV_CODEC_ID_H264 ? h264_has_vui(packet_bytes(packet), e)
                                                : h265_has_vui(packet_bytes(packet), e);
  if (e == error_e::no_units) {
    log_read_error(e);
  }
  return vui;
}

} // namespace cbs
