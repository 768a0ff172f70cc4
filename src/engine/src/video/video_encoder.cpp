#include "video/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/version.h>
}

#include <library_leaks/library_leaks.h>

#include "config/config.h"
#include "core/logging.h"
#include "video/video.h"
#include "video/video_encoder_vt.h"

namespace video {

void free_ctx(AVCodecContext* ctx) {
  avcodec_free_context(&ctx);
}

void free_frame(AVFrame* frame) {
  av_frame_free(&frame);
}

void free_buffer(AVBufferRef* buffer) {
  av_buffer_unref(&buffer);
}

const char* to_string(codec_capability_e capability) {
  switch (capability) {
  case PASSED:
    return "PASSED";
  case REF_FRAMES_RESTRICT:
    return "REF_FRAMES_RESTRICT";
  case DYNAMIC_RANGE:
    return "DYNAMIC_RANGE";
  case YUV444:
    return "YUV444";
  case DYNAMIC_RANGE_YUV444:
    return "DYNAMIC_RANGE_YUV444";
  case VUI_PARAMETERS:
    return "VUI_PARAMETERS";
  case MAX_FLAGS:
    break;
  }
  return "unknown";
}

platf::mem_type_e map_base_dev_type(AVHWDeviceType type) {
  switch (type) {
  case AV_HWDEVICE_TYPE_NONE:
    return platf::mem_type_e::system;
  case AV_HWDEVICE_TYPE_CUDA:
    return platf::mem_type_e::cuda;
  case AV_HWDEVICE_TYPE_VAAPI:
    return platf::mem_type_e::vaapi;
  case AV_HWDEVICE_TYPE_D3D11VA:
    return platf::mem_type_e::d3d11;
  case AV_HWDEVICE_TYPE_VIDEOTOOLBOX:
    return platf::mem_type_e::videotoolbox;
  default:
    return platf::mem_type_e::unknown;
  }
}

platf::pix_fmt_e map_pix_fmt(AVPixelFormat format) {
  switch (format) {
  case AV_PIX_FMT_YUV420P:
    return platf::pix_fmt_e::yuv420p;
  case AV_PIX_FMT_YUV420P10LE:
    return platf::pix_fmt_e::yuv420p10;
  case AV_PIX_FMT_NV12:
    return platf::pix_fmt_e::nv12;
  case AV_PIX_FMT_P010LE:
    return platf::pix_fmt_e::p010;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 34, 100)
  case AV_PIX_FMT_VUYX:
    return platf::pix_fmt_e::vuyx;
#endif
  case AV_PIX_FMT_YUV444P16LE:
    return platf::pix_fmt_e::yuv444p16;
  case AV_PIX_FMT_YUV444P:
    return platf::pix_fmt_e::yuv444p;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 36, 100)
  case AV_PIX_FMT_XV30LE:
    return platf::pix_fmt_e::xv30;
#endif
  default:
    return platf::pix_fmt_e::unknown;
  }
}

encoder_platform_formats_avcodec::encoder_platform_formats_avcodec(
    AVHWDeviceType base_device_type, AVHWDeviceType derived_device_type,
    AVPixelFormat device_frame_format, AVPixelFormat av_format_8bit, AVPixelFormat av_format_10bit,
    AVPixelFormat av_format_444_8bit, AVPixelFormat av_format_444_10bit,
    init_buffer_function_t init_hw_input_buffer)
    : base_device_type{base_device_type}, derived_device_type{derived_device_type},
      device_frame_format{device_frame_format}, av_format_8bit{av_format_8bit},
      av_format_10bit{av_format_10bit}, av_format_444_8bit{av_format_444_8bit},
      av_format_444_10bit{av_format_444_10bit}, init_hw_input_buffer{
                                                    std::move(init_hw_input_buffer)} {
  mem_type = map_base_dev_type(base_device_type);
  format_8bit = map_pix_fmt(av_format_8bit);
  format_10bit = map_pix_fmt(av_format_10bit);
  format_444_8bit = map_pix_fmt(av_format_444_8bit);
  format_444_10bit = map_pix_fmt(av_format_444_10bit);
}

encoder_t::codec_t& encoder_t::codec_from_config(const config_t& config) {
  switch (config.video_format) {
  case 0:
    return h264;
  case 1:
    return hevc;
  case 2:
    return av1;
  default:
    TF_LOG(error) << "Unknown video format " << config.video_format << ", falling back to H.264";
    return h264;
  }
}

const encoder_t::codec_t& encoder_t::codec_from_config(const config_t& config) const {
  return const_cast<encoder_t*>(this)->codec_from_config(config);
}

util::Either<avcodec_buffer_t, int>
vt_init_avcodec_hardware_input_buffer(platf::avcodec_encode_device_t* /*device*/) {
  AVBufferRef* device = nullptr;
  const int status =
      av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VIDEOTOOLBOX, nullptr, nullptr, 0);
  if (status < 0) {
    char text[64]{};
    av_strerror(status, text, sizeof(text));
    TF_LOG(error) << "Failed to create a VideoToolbox device: " << text;
    return -1;
  }
  return avcodec_buffer_t{device};
}

namespace {

encoder_t::codec_t vt_codec(const char* name, bool max_ref_frames,
                            std::vector<encoder_t::option_t> fallback = {}) {
  encoder_t::codec_t codec;
  codec.options_common = {
      {"allow_sw", &config::video.vt_allow_software},
      {"require_sw", &config::video.vt_force_software},
      {"realtime", &config::video.vt_realtime},
      {"prio_speed", 1},
  };
  if (max_ref_frames) {
    codec.options_common.push_back({"max_ref_frames", 1});
  }
  codec.options_fallback = std::move(fallback);
  codec.name = name;
  return codec;
}

encoder_t::codec_t sw_codec(std::string name, std::vector<encoder_t::option_t> common) {
  encoder_t::codec_t codec;
  codec.options_common = std::move(common);
  codec.name = std::move(name);
  return codec;
}

} // namespace

encoder_t videotoolbox{
    "videotoolbox",
    std::make_unique<encoder_platform_formats_avcodec>(
        AV_HWDEVICE_TYPE_VIDEOTOOLBOX, AV_HWDEVICE_TYPE_NONE, AV_PIX_FMT_VIDEOTOOLBOX,
        AV_PIX_FMT_NV12, AV_PIX_FMT_P010LE, AV_PIX_FMT_NONE, AV_PIX_FMT_NONE,
        vt_init_avcodec_hardware_input_buffer),
    vt_codec("av1_videotoolbox", true),
    vt_codec("hevc_videotoolbox", true),
    vt_codec("h264_videotoolbox", false, {{"flags", std::string{"-low_delay"}}}),
    CAPTURE_ON_OWN_THREAD,
    make_videotoolbox_session,
};

encoder_t software{
    "software",
    std::make_unique<encoder_platform_formats_avcodec>(
        AV_HWDEVICE_TYPE_NONE, AV_HWDEVICE_TYPE_NONE, AV_PIX_FMT_NONE, AV_PIX_FMT_YUV420P,
        AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV444P, AV_PIX_FMT_YUV444P10LE, nullptr),
    // No stream opens AV1 through this family: its codec name stays empty.
    sw_codec("",
             {{"svtav1-params", std::string{"keyint=-1:pred-struct=1:force-key-frames=1:mbr=0"}},
              {"preset", &config::video.svtav1_preset}}),
    sw_codec("libx265", {{"forced-idr", 1},
                         {"x265-params", std::string{"info=0:keyint=-1"}},
                         {"preset", &config::video.sw_preset},
                         {"tune", &config::video.sw_tune}}),
    sw_codec("libx264", {{"preset", &config::video.sw_preset}, {"tune", &config::video.sw_tune}}),
    CAPTURE_ON_OWN_THREAD | H264_BY_DEFAULT | REPROBE_ALWAYS | YUV444_CAPABLE,
};

std::vector<encoder_t*> encoders{&videotoolbox, &software};

} // namespace video

#if defined(__SANITIZE_ADDRESS__)
// libx265 keeps some of its frame-filter and thread-pool allocations past encoder close.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
  return tf::library_leak_suppressions;
}
#endif
