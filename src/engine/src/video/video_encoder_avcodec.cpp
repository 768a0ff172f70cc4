#include "video/video_encoder_avcodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <algorithm>
#include <cmath>
#include <string>
#include <variant>

#include "config/config.h"
#include "core/logging.h"
#include "video/macos/cpu_load.h"
#include "video/video_sw_device.h"

namespace video {
namespace {

std::string_view view_of(const cbs::bytes_t& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void set_options(AVDictionary** dict, const std::vector<encoder_t::option_t>& options,
                 const config_t& request) {
  for (const auto& option : options) {
    const char* name = option.name.c_str();
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, int>) {
            av_dict_set_int(dict, name, v, 0);
          } else if constexpr (std::is_same_v<T, int*>) {
            av_dict_set_int(dict, name, *v, 0);
          } else if constexpr (std::is_same_v<T, std::optional<int>*>) {
            if (*v) {
              av_dict_set_int(dict, name, **v, 0);
            }
          } else if constexpr (std::is_same_v<T, std::function<int()>>) {
            av_dict_set_int(dict, name, v(), 0);
          } else if constexpr (std::is_same_v<T, std::string>) {
            av_dict_set(dict, name, v.c_str(), 0);
          } else if constexpr (std::is_same_v<T, std::string*>) {
            if (!v->empty()) {
              av_dict_set(dict, name, v->c_str(), 0);
            }
          } else {
            av_dict_set(dict, name, v(request).c_str(), 0);
          }
        },
        option.value);
  }
}

// x265's pool of `threads` workers, added to the parameters the table gave it.
void add_x265_pool(AVDictionary** dict, int threads) {
  const AVDictionaryEntry* given = av_dict_get(*dict, "x265-params", nullptr, 0);
  std::string params = given && given->value[0] ? std::string{given->value} + ":" : std::string{};
  params += "pools=" + std::to_string(threads);
  av_dict_set(dict, "x265-params", params.c_str(), 0);
}

// kbit/s of the request, capped by the configured maximum.
std::int64_t capped_kbps(int requested) {
  std::int64_t kbps = requested;
  if (config::video.max_bitrate > 0 && config::video.max_bitrate < kbps) {
    kbps = config::video.max_bitrate;
  }
  return kbps;
}

std::size_t slot_of(std::int64_t frame_nr) {
  return static_cast<std::size_t>(((frame_nr % 16) + 16) % 16);
}

} // namespace

frame_rate_t frame_rate_of(const config_t& request) {
  const int r = request.framerate_x100;
  if (r <= 0) {
    return {request.framerate, 1};
  }
  if (r % 2997 == 0) {
    return {r / 2997 * 30000, 1001};
  }
  if (r == 2397 || r == 2398) {
    return {24000, 1001};
  }
  const AVRational q = av_d2q(r / 100.0, 1 << 26);
  return {q.num, q.den};
}

config_t resolve_dynamic_range(const encoder_t& encoder, config_t request) {
  if (request.dynamic_range) {
    const auto& codec = encoder.codec_from_config(request);
    const bool yuv444 = request.chroma_sampling_type == 1;
    if (!codec[yuv444 ? DYNAMIC_RANGE_YUV444 : DYNAMIC_RANGE]) {
      TF_LOG(warning) << codec.name << ": "
                      << (yuv444 ? "YUV 4:4:4 dynamic range" : "dynamic range")
                      << " not supported, falling back to SDR";
      request.dynamic_range = 0;
    }
  }
  return request;
}

avcodec_encode_session_t::avcodec_encode_session_t(
    avcodec_ctx_t ctx, std::unique_ptr<platf::avcodec_encode_device_t> device, int rewrite_mode)
    : avcodec_ctx{std::move(ctx)}, device{std::move(device)},
      rewrites{std::make_shared<const packet_raw_t::replace_list_t>()}, rewrite_mode{rewrite_mode} {
}

avcodec_encode_session_t::~avcodec_encode_session_t() {
  // Let the encoder finish its threads cleanly before it is freed.
  if (avcodec_ctx && avcodec_ctx->frame_number > 0 &&
      avcodec_send_frame(avcodec_ctx.get(), nullptr) == 0) {
    AVPacket* packet = av_packet_alloc();
    while (packet && avcodec_receive_packet(avcodec_ctx.get(), packet) == 0) {
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
  }
  avcodec_ctx.reset();
  device.reset();
}

int avcodec_encode_session_t::convert(platf::img_t& img) {
  return device ? device->convert(img) : -1;
}

void avcodec_encode_session_t::request_idr_frame() {
  if (device && device->frame) {
    device->frame->pict_type = AV_PICTURE_TYPE_I;
    device->frame->key_frame = 1;
  }
}

void avcodec_encode_session_t::request_normal_frame() {
  if (device && device->frame) {
    device->frame->pict_type = AV_PICTURE_TYPE_NONE;
    device->frame->key_frame = 0;
  }
}

void avcodec_encode_session_t::invalidate_ref_frames(std::int64_t, std::int64_t) {
  TF_LOG(error) << "Encoder doesn't support reference frame invalidation";
  request_idr_frame();
}

bool avcodec_encode_session_t::set_bitrate(int) {
  return false;
}

std::unique_ptr<avcodec_encode_session_t>
make_avcodec_encode_session(platf::display_t* display, const encoder_t& encoder,
                            const config_t& request, int width, int height,
                            std::unique_ptr<platf::avcodec_encode_device_t> device) {
  const auto* formats =
      dynamic_cast<const encoder_platform_formats_avcodec*>(encoder.platform_formats.get());
  if (!formats || !device) {
    return nullptr;
  }
  const bool hardware = formats->base_device_type != AV_HWDEVICE_TYPE_NONE;

  const auto& codec = encoder.codec_from_config(request);
  if (!codec[PASSED] || (display && !display->is_codec_supported(codec.name, request))) {
    TF_LOG(error) << encoder.name << ": " << codec.name << " mode not supported";
    return nullptr;
  }
  if (request.chroma_sampling_type == 1) {
    if (!codec[YUV444]) {
      TF_LOG(error) << codec.name << ": YUV 4:4:4 not supported";
      return nullptr;
    }
    if (request.dynamic_range && !codec[DYNAMIC_RANGE_YUV444]) {
      TF_LOG(error) << codec.name << ": YUV 4:4:4 dynamic range not supported";
      return nullptr;
    }
  } else if (request.dynamic_range && !codec[DYNAMIC_RANGE]) {
    TF_LOG(error) << codec.name << ": dynamic range not supported";
    return nullptr;
  }

  const AVCodec* av_codec = avcodec_find_encoder_by_name(codec.name.c_str());
  if (!av_codec) {
    TF_LOG(error) << "Couldn't open [" << codec.name << "]";
    return nullptr;
  }

  const bool yuv444 = request.chroma_sampling_type == 1;
  AVPixelFormat sw_format = AV_PIX_FMT_NONE;
  if (device->colorspace.bit_depth == 8) {
    sw_format = yuv444 ? formats->av_format_444_8bit : formats->av_format_8bit;
  } else if (device->colorspace.bit_depth == 10) {
    sw_format = yuv444 ? formats->av_format_444_10bit : formats->av_format_10bit;
  }

  // A client that asks for no frame rate at all gets no encoder rather than a division by
  // zero further down.
  const frame_rate_t rate = frame_rate_of(request);
  if (rate.num <= 0 || rate.den <= 0) {
    TF_LOG(error) << "Invalid frame rate [" << request.framerate << ", " << request.framerate_x100
                  << "], cannot open [" << codec.name << "]";
    return nullptr;
  }
  const int integer_fps =
      request.framerate > 0
          ? request.framerate
          : std::max(1, static_cast<int>(std::lround(static_cast<double>(rate.num) / rate.den)));

  const auto colour = avcodec_colorspace_from_brindlow_colorspace(device->colorspace);
  avcodec_ctx_t ctx;
  avcodec_buffer_t hw_device;
  for (bool retrying : {false, true}) {
    ctx.reset(avcodec_alloc_context3(av_codec));
    hw_device.reset();
    if (!ctx) {
      return nullptr;
    }
    ctx->width = request.width;
    ctx->height = request.height;
    ctx->framerate = AVRational{rate.num, rate.den};
    ctx->time_base = AVRational{rate.den, rate.num};

    switch (request.video_format) {
    case 0:
      ctx->profile = yuv444 ? FF_PROFILE_H264_HIGH_444_PREDICTIVE : FF_PROFILE_H264_HIGH;
      break;
    case 1:
      ctx->profile = yuv444                  ? FF_PROFILE_HEVC_REXT
                     : request.dynamic_range ? FF_PROFILE_HEVC_MAIN_10
                                             : FF_PROFILE_HEVC_MAIN;
      break;
    case 2:
      ctx->profile = yuv444 ? FF_PROFILE_AV1_HIGH : FF_PROFILE_AV1_MAIN;
      break;
    default:
      break;
    }

    ctx->max_b_frames = 0;
    if (encoder.flags & GOP_120) {
      ctx->gop_size = 120;
      ctx->keyint_min = 120;
    } else {
      ctx->gop_size = (encoder.flags & CAPPED_GOP) ? 32767 : 2147483647;
      ctx->keyint_min = 2147483647;
      if (request.recording && request.keyframe_interval >= 1) {
        ctx->gop_size = request.keyframe_interval;
        ctx->keyint_min = request.keyframe_interval;
      }
    }

    if (request.num_ref_frames) {
      if (codec[REF_FRAMES_RESTRICT]) {
        ctx->refs = request.num_ref_frames;
      } else {
        TF_LOG(warning)
            << "Client requested reference frame limit, but encoder doesn't support it!";
      }
    }

    ctx->flags = AV_CODEC_FLAG_CLOSED_GOP | AV_CODEC_FLAG_LOW_DELAY;
    ctx->flags2 |= AV_CODEC_FLAG2_FAST;
    ctx->color_primaries = colour.primaries;
    ctx->color_trc = colour.transfer;
    ctx->colorspace = colour.matrix;
    ctx->color_range = colour.range;
    ctx->sw_pix_fmt = sw_format;

    if (hardware) {
      ctx->pix_fmt = formats->device_frame_format;
      if (!formats->init_hw_input_buffer) {
        return nullptr;
      }
      auto created = formats->init_hw_input_buffer(device.get());
      if (created.has_right()) {
        return nullptr;
      }
      hw_device = std::move(created.left());

      if (formats->derived_device_type != AV_HWDEVICE_TYPE_NONE) {
        if (device->prepare_to_derive_context(formats->derived_device_type) != 0) {
          return nullptr;
        }
        AVBufferRef* derived = nullptr;
        const int status = av_hwdevice_ctx_create_derived(&derived, formats->derived_device_type,
                                                          hw_device.get(), 0);
        if (status < 0) {
          TF_LOG(error) << "Failed to derive device context: " << av_error(status);
          return nullptr;
        }
        hw_device.reset(derived);
      }

      avcodec_buffer_t frames_ref{av_hwframe_ctx_alloc(hw_device.get())};
      if (!frames_ref) {
        return nullptr;
      }
      auto* frames = reinterpret_cast<AVHWFramesContext*>(frames_ref->data);
      frames->format = ctx->pix_fmt;
      frames->sw_format = sw_format;
      frames->width = ctx->width;
      frames->height = ctx->height;
      frames->initial_pool_size = 0;
      device->init_hwframes(frames);
      if (av_hwframe_ctx_init(frames_ref.get()) < 0) {
        return nullptr;
      }
      ctx->hw_frames_ctx = av_buffer_ref(frames_ref.get());
      ctx->slices = request.slices_per_frame;
    } else {
      ctx->pix_fmt = sw_format;
      ctx->slices = std::max(request.slices_per_frame, config::video.min_threads);
    }
    if (encoder.flags & ONE_SLICE) {
      ctx->slices = 1;
    }
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->thread_count = ctx->slices;

    AVDictionary* options = nullptr;
    set_options(&options, codec.options_common, request);
    set_options(&options, request.dynamic_range ? codec.options_hdr : codec.options_sdr, request);
    if (yuv444) {
      set_options(&options, request.dynamic_range ? codec.options_hdr444 : codec.options_sdr444,
                  request);
    }
    if (retrying) {
      set_options(&options, codec.options_fallback, request);
    }
    if (!hardware && codec.name == "libx265") {
      // The wrapper hands x265 no thread count, and x265 alone takes a worker for every core
      // the machine has: it gets the cores free when the stream starts instead (a game or
      // other work on the host holds the rest), and two coding-unit rows per worker.
      // x264's threads are its slices, which the request and configuration fix.
      const int rows = std::max(1, request.height / 64);
      const int threads =
          (encoder.flags & ONE_SLICE)
              ? 1
              : std::max(std::min(config::video.min_threads, rows),
                         std::min(platf::encoder_threads(platf::free_cores(), 8), rows));
      add_x265_pool(&options, threads);
    }

    const std::int64_t kbps = capped_kbps(request.bitrate);
    const std::int64_t bps = kbps * 1000;
    TF_LOG(info) << "Streaming bitrate is " << bps;
    ctx->bit_rate = bps;
    ctx->rc_max_rate = bps;
    if (request.recording) {
      ctx->rc_max_rate = kbps * 1500;
      ctx->rc_buffer_size = static_cast<int>(bps);
      if (encoder.flags & UNOFFICIAL_COMPLIANCE) {
        ctx->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
      }
    } else {
      if (encoder.flags & VBR_AS_CBR) {
        ctx->bit_rate = bps - 1;
      } else {
        ctx->rc_min_rate = bps;
      }
      if (encoder.flags & UNOFFICIAL_COMPLIANCE) {
        ctx->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
      }
      if (!(encoder.flags & NO_RC_BUFFER)) {
        if (hardware || (ctx->slices <= 1 && request.video_format != 1)) {
          ctx->rc_buffer_size = static_cast<int>(bps / integer_fps);
        } else {
          ctx->rc_buffer_size = static_cast<int>(bps * 3 / (std::int64_t{integer_fps} * 2));
        }
      }
    }

    device->init_codec_options(ctx.get(), &options);
    const int status = avcodec_open2(ctx.get(), av_codec, &options);
    av_dict_free(&options);
    if (status == 0) {
      break;
    }
    if (!codec.options_fallback.empty() && !retrying) {
      TF_LOG(info) << "Retrying with fallback configuration options for [" << codec.name
                   << "] after error: " << av_error(status);
      continue;
    }
    TF_LOG(error) << "Could not open codec [" << codec.name << "]: " << av_error(status);
    return nullptr;
  }

  avcodec_frame_t frame{av_frame_alloc()};
  frame->format = ctx->pix_fmt;
  frame->width = ctx->width;
  frame->height = ctx->height;
  frame->color_range = ctx->color_range;
  frame->color_primaries = ctx->color_primaries;
  frame->color_trc = ctx->color_trc;
  frame->colorspace = ctx->colorspace;
  frame->chroma_location = ctx->chroma_sample_location;

  if (colorspace_is_hdr(device->colorspace)) {
    BL_HDR_METADATA metadata{};
    if (display && display->get_hdr_metadata(metadata)) {
      auto* mastering = av_mastering_display_metadata_create_side_data(frame.get());
      for (int i = 0; i < 3; ++i) {
        mastering->display_primaries[i][0] = av_make_q(metadata.displayPrimaries[i].x, 50000);
        mastering->display_primaries[i][1] = av_make_q(metadata.displayPrimaries[i].y, 50000);
      }
      mastering->white_point[0] = av_make_q(metadata.whitePoint.x, 50000);
      mastering->white_point[1] = av_make_q(metadata.whitePoint.y, 50000);
      mastering->min_luminance = av_make_q(metadata.minDisplayLuminance, 10000);
      mastering->max_luminance = av_make_q(metadata.maxDisplayLuminance, 1);
      mastering->has_primaries = metadata.displayPrimaries[0].x != 0;
      mastering->has_luminance = metadata.maxDisplayLuminance != 0;
      if (metadata.maxContentLightLevel != 0 || metadata.maxFrameAverageLightLevel != 0) {
        auto* light = av_content_light_metadata_create_side_data(frame.get());
        light->MaxCLL = metadata.maxContentLightLevel;
        light->MaxFALL = metadata.maxFrameAverageLightLevel;
      }
    } else {
      TF_LOG(error) << "Couldn't get display hdr metadata when colorspace selection indicates it "
                       "should have one";
    }
  }

  std::unique_ptr<platf::avcodec_encode_device_t> encode_device;
  if (device->zero_copy) {
    encode_device = std::move(device);
  } else {
    auto software_device = std::make_unique<avcodec_software_encode_device_t>();
    if (software_device->init(width, height, frame.get(), sw_format, hardware) != 0) {
      return nullptr;
    }
    software_device->colorspace = device->colorspace;
    software_device->source_crop = device->source_crop;
    software_device->crop_source = device->crop_source;
    device.reset();
    encode_device = std::move(software_device);
  }
  // From here on the device owns the frame, whatever set_frame answers.
  if (encode_device->set_frame(frame.release(), ctx->hw_frames_ctx) != 0) {
    return nullptr;
  }
  encode_device->apply_colorspace();

  const auto& caps = encoder.codec_from_config(request);
  const int rewrite_mode =
      request.video_format == 2 || caps[VUI_PARAMETERS] ? 0 : request.video_format + 1;
  return std::make_unique<avcodec_encode_session_t>(std::move(ctx), std::move(encode_device),
                                                    rewrite_mode);
}

int avcodec_encode_session_t::encode(std::int64_t frame_nr, packet_queue_t& packets,
                                     stream::session_t* owner,
                                     std::optional<steady_time_t> capture_time) {
  auto* frame = device ? device->frame : nullptr;
  auto* ctx = avcodec_ctx.get();
  if (!frame || !ctx) {
    return -1;
  }
  frame->pts = frame_nr;
  frame_slots[slot_of(frame_nr)] = {frame_nr, capture_time, std::chrono::steady_clock::now()};

  int status = avcodec_send_frame(ctx, frame);
  if (status < 0) {
    TF_LOG(error) << "Could not send a frame for encoding: " << av_error(status);
    return -1;
  }

  while (true) {
    auto packet = std::make_unique<packet_raw_avcodec>();
    if (!packet->av_packet) {
      return AVERROR(ENOMEM);
    }
    status = avcodec_receive_packet(ctx, packet->av_packet);
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
      return 0;
    }
    if (status < 0) {
      return status;
    }
    AVPacket* av_packet = packet->av_packet;
    if (av_packet->flags & AV_PKT_FLAG_KEY) {
      TF_LOG(debug) << "Frame " << frame_nr << ": IDR Keyframe (AV_FRAME_FLAG_KEY)";
    }
    if (frame->key_frame && !(av_packet->flags & AV_PKT_FLAG_KEY)) {
      TF_LOG(error) << "Encoder did not produce IDR frame when requested!";
    }

    if (rewrite_mode != 0) {
      auto set = std::make_shared<rewrite_set_t>();
      if (rewrite_mode == 1) {
        set->sps = cbs::make_sps_h264(ctx, av_packet);
      } else {
        auto hevc = cbs::make_sps_hevc(ctx, av_packet);
        set->vps = std::move(hevc.vps);
        set->sps = std::move(hevc.sps);
        set->list.push_back({view_of(set->vps.as_encoded), view_of(set->vps.corrected)});
      }
      set->list.push_back({view_of(set->sps.as_encoded), view_of(set->sps.corrected)});
      rewrites = std::shared_ptr<const packet_raw_t::replace_list_t>(set, &set->list);
      rewrite_mode = 0;
    }

    if (av_packet->pts >= 0) {
      const auto& slot = frame_slots[slot_of(av_packet->pts)];
      if (slot.frame_index == av_packet->pts) {
        packet->capture_time = slot.capture_time;
        packet->submit_time = slot.submit_time;
        packet->output_time = std::chrono::steady_clock::now();
      }
    }
    packet->rewrites = rewrites;
    packet->owner_session = owner;
    packets->raise(std::move(packet));
  }
}

} // namespace video
