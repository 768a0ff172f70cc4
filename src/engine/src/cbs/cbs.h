#pragma once
// The encode sessions' side of parameter-set rewriting: reads an encoder's packet and
// codec context (FFmpeg types) and hands back the corrected parameter sets.

#include "cbs/nal.h"

struct AVCodecContext;
struct AVPacket;

namespace cbs {

// One parameter set: corrected (Annex B, start code included), then as the encoder wrote
// it. An empty buffer means that step failed.
struct nal_t {
  bytes_t corrected;
  bytes_t as_encoded;
};

struct hevc_t {
  nal_t vps;
  nal_t sps;
};

nal_t make_sps_h264(const AVCodecContext* ctx, const AVPacket* packet);
hevc_t make_sps_hevc(const AVCodecContext* ctx, const AVPacket* packet);

// Whether the packet's active SPS already has VUI parameters: codec_id H.264 reads it as
// H.264, any other id as HEVC. False (after a log line) when the packet cannot be read.
bool validate_sps(const AVPacket* packet, int codec_id);

} // namespace cbs
