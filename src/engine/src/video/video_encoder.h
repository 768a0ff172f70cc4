#pragma once
// The encoder table: the families of encoders the engine can use, the options each FFmpeg
// codec is opened with, the frame formats and hardware device each family needs, the kind
// of session each family opens, and the capability bits that probing records for each codec.

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixfmt.h>
}

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/utility.h"
#include "video/display.h"

struct AVCodecContext;
struct AVFrame;

namespace platf {
class avcodec_encode_device_t;
} // namespace platf

namespace video {

struct config_t;
class encode_session_t;

// FFmpeg releases, usable as util::Destroy<> deleters.
void free_ctx(AVCodecContext* ctx);
void free_frame(AVFrame* frame);
void free_buffer(AVBufferRef* buffer);

using avcodec_ctx_t = util::uniq_ptr<AVCodecContext, util::Destroy<free_ctx>>;
using avcodec_frame_t = util::uniq_ptr<AVFrame, util::Destroy<free_frame>>;
using avcodec_buffer_t = util::uniq_ptr<AVBufferRef, util::Destroy<free_buffer>>;

// What probing found a codec able to do; the names are what the probe log prints.
enum codec_capability_e : int {
  PASSED,
  REF_FRAMES_RESTRICT,
  DYNAMIC_RANGE,
  YUV444,
  DYNAMIC_RANGE_YUV444,
  VUI_PARAMETERS,
  MAX_FLAGS,
};
const char* to_string(codec_capability_e capability);

// Family-wide behaviour.
enum encoder_flag_e : std::uint32_t {
  CAPTURE_ON_OWN_THREAD = 0x2,
  H264_BY_DEFAULT = 0x4,
  CAPPED_GOP = 0x8,
  ONE_SLICE = 0x10,
  VBR_AS_CBR = 0x20,
  UNOFFICIAL_COMPLIANCE = 0x40,
  NO_RC_BUFFER = 0x80,
  CAN_INVALIDATE_REFS = 0x100,
  REPROBE_ALWAYS = 0x200,
  YUV444_CAPABLE = 0x400,
  TEARDOWN_ON_THREAD = 0x800,
  GOP_120 = 0x1000,
};

struct encoder_platform_formats_t {
  virtual ~encoder_platform_formats_t() = default;
  platf::mem_type_e mem_type;
  platf::pix_fmt_e format_8bit;
  platf::pix_fmt_e format_10bit;
  platf::pix_fmt_e format_444_8bit;
  platf::pix_fmt_e format_444_10bit;
};

platf::mem_type_e map_base_dev_type(AVHWDeviceType type);
platf::pix_fmt_e map_pix_fmt(AVPixelFormat format);

struct encoder_platform_formats_avcodec : encoder_platform_formats_t {
  using init_buffer_function_t =
      std::function<util::Either<avcodec_buffer_t, int>(platf::avcodec_encode_device_t*)>;

  encoder_platform_formats_avcodec(AVHWDeviceType base_device_type,
                                   AVHWDeviceType derived_device_type,
                                   AVPixelFormat device_frame_format, AVPixelFormat av_format_8bit,
                                   AVPixelFormat av_format_10bit, AVPixelFormat av_format_444_8bit,
                                   AVPixelFormat av_format_444_10bit,
                                   init_buffer_function_t init_hw_input_buffer);

  AVHWDeviceType base_device_type;
  AVHWDeviceType derived_device_type;
  AVPixelFormat device_frame_format;
  AVPixelFormat av_format_8bit;
  AVPixelFormat av_format_10bit;
  AVPixelFormat av_format_444_8bit;
  AVPixelFormat av_format_444_10bit;
  init_buffer_function_t init_hw_input_buffer;
};

struct encoder_t {
  // Opens a session of the family for a request; width, height: the captured images' size.
  using make_session_t = std::unique_ptr<encode_session_t> (*)(
      platf::display_t* display, const encoder_t& encoder, const config_t& request, int width,
      int height, std::unique_ptr<platf::avcodec_encode_device_t> device);

  struct option_t {
    // The variant's index is its kind: a value, a configuration field read when a session
    // opens (skipped when an optional is empty or a string is empty), or a callable.
    using value_t = std::variant<int, int*, std::optional<int>*, std::function<int()>, std::string,
                                 std::string*, std::function<std::string(const config_t&)>>;
    std::string name;
    value_t value;
  };

  struct codec_t {
    std::vector<option_t> options_common;
    std::vector<option_t> options_sdr;
    std::vector<option_t> options_hdr;
    std::vector<option_t> options_sdr444;
    std::vector<option_t> options_hdr444;
    std::vector<option_t> options_fallback;
    // FFmpeg encoder name; empty when the family does not offer this codec.
    std::string name;
    std::bitset<MAX_FLAGS> capabilities;

    std::bitset<MAX_FLAGS>::reference operator[](codec_capability_e c) { return capabilities[c]; }
    bool operator[](codec_capability_e c) const { return capabilities[c]; }
  };

  std::string_view name;
  std::unique_ptr<encoder_platform_formats_t> platform_formats;
  codec_t av1;
  codec_t hevc;
  codec_t h264;
  std::uint32_t flags;
  // The family's own session kind; empty: the FFmpeg session.
  make_session_t make_session = nullptr;

  // The entry for the request's video format; an unknown format logs and uses H.264.
  codec_t& codec_from_config(const config_t& config);
  const codec_t& codec_from_config(const config_t& config) const;
};

// Creates a VideoToolbox device for FFmpeg's VideoToolbox encoders; -1 when there is none.
util::Either<avcodec_buffer_t, int>
vt_init_avcodec_hardware_input_buffer(platf::avcodec_encode_device_t* device);

// The two families, and the order probing tries them in.
extern encoder_t videotoolbox;
extern encoder_t software;
extern std::vector<encoder_t*> encoders;

} // namespace video
