#include "video/video_colorspace.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include "core/logging.h"
#include "video/video.h"

namespace video {

brindlow_colorspace_t colorspace_from_client_config(const config_t& request, bool hdr_display) {
  brindlow_colorspace_t result;
  if (hdr_display && request.dynamic_range > 0) {
    result.colorspace = colorspace_e::hdr_bt2020_pq;
  } else {
    switch (request.encoder_csc_mode >> 1) {
    case 0:
      result.colorspace = colorspace_e::sdr_rec601;
      break;
    case 1:
      result.colorspace = colorspace_e::sdr_rec709;
      break;
    case 2:
      result.colorspace = colorspace_e::sdr_bt2020;
      break;
    default:
      TF_LOG(error) << "Unknown video colorspace in csc, falling back to Rec. 709";
      result.colorspace = colorspace_e::sdr_rec709;
      break;
    }
  }
  result.full_range = (request.encoder_csc_mode & 0x1) != 0;

  if (request.dynamic_range != 0) {
    if (request.dynamic_range != 1) {
      TF_LOG(error) << "Unknown dynamicRange value, falling back to 10-bit color depth";
    }
    result.bit_depth = 10;
  } else {
    result.bit_depth = 8;
    if (result.colorspace == colorspace_e::sdr_bt2020) {
      TF_LOG(error)
          << "BT.2020 SDR colorspace expects 10-bit color depth, falling back to Rec. 709";
      result.colorspace = colorspace_e::sdr_rec709;
    }
  }
  return result;
}

bool colorspace_is_hdr(const brindlow_colorspace_t& colorspace) {
  return colorspace.colorspace == colorspace_e::hdr_bt2020_pq;
}

const char* colorspace_to_string(colorspace_e colorspace) {
  switch (colorspace) {
  case colorspace_e::sdr_rec601:
    return "SDR (Rec. 601)";
  case colorspace_e::sdr_rec709:
    return "SDR (Rec. 709)";
  case colorspace_e::sdr_bt2020:
    return "SDR (Rec. 2020)";
  case colorspace_e::hdr_bt2020_pq:
    return "HDR (Rec. 2020 + SMPTE 2084 PQ)";
  }
  return "unknown";
}

avcodec_colorspace_t
avcodec_colorspace_from_brindlow_colorspace(const brindlow_colorspace_t& colorspace) {
  avcodec_colorspace_t result{};
  switch (colorspace.colorspace) {
  case colorspace_e::sdr_rec601:
    result = {AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE170M, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG,
              SWS_CS_ITU601};
    break;
  case colorspace_e::sdr_rec709:
    result = {AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, SWS_CS_ITU709};
    break;
  case colorspace_e::sdr_bt2020:
    result = {AVCOL_PRI_BT2020, AVCOL_TRC_BT2020_10, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG,
              SWS_CS_BT2020};
    break;
  case colorspace_e::hdr_bt2020_pq:
    result = {AVCOL_PRI_BT2020, AVCOL_TRC_SMPTE2084, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG,
              SWS_CS_BT2020};
    break;
  }
  result.range = colorspace.full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  return result;
}

} // namespace video
