#pragma once
// The stream's colour space: what a client's request turns into, its name in logs,
// whether it is HDR, and the values FFmpeg's encoders and scaler take for it.

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace video {

struct config_t;

enum class colorspace_e {
  sdr_rec601,
  sdr_rec709,
  sdr_bt2020,
  hdr_bt2020_pq,
};

struct brindlow_colorspace_t {
  colorspace_e colorspace = colorspace_e::sdr_rec709;
  bool full_range = false;
  int bit_depth = 8;
};

struct avcodec_colorspace_t {
  AVColorPrimaries primaries;
  AVColorTransferCharacteristic transfer;
  AVColorSpace matrix;
  AVColorRange range;
  int sws_colorspace; // SWS_CS_*
};

// hdr_display: the captured display is in HDR.
brindlow_colorspace_t colorspace_from_client_config(const config_t& request, bool hdr_display);

bool colorspace_is_hdr(const brindlow_colorspace_t& colorspace);

const char* colorspace_to_string(colorspace_e colorspace);

avcodec_colorspace_t
avcodec_colorspace_from_brindlow_colorspace(const brindlow_colorspace_t& colorspace);

} // namespace video
