#include "video/video_sw_device.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>

#include "config/config.h"
#include "core/logging.h"

namespace video {
namespace {

std::string av_error(int status) {
  char text[AV_ERROR_MAX_STRING_SIZE]{};
  av_strerror(status, text, sizeof(text));
  return text;
}

// Lanczos with accurate rounding.
constexpr int scaler_flags = SWS_LANCZOS | SWS_ACCURATE_RND;

} // namespace

void free_sws(SwsContext* sws) {
  sws_freeContext(sws);
}

int avcodec_software_encode_device_t::init(int in_width, int in_height, AVFrame* encoder_frame,
                                           AVPixelFormat sw_format, bool hardware) {
  if (in_width <= 0 || in_height <= 0) {
    TF_LOG(error) << "Cannot convert images of " << in_width << 'x' << in_height;
    return -1;
  }
  if (hardware) {
    sw_frame.reset(av_frame_alloc());
    sw_frame->width = encoder_frame->width;
    sw_frame->height = encoder_frame->height;
    sw_frame->format = sw_format;
    sw_frame->color_range = encoder_frame->color_range;
  } else {
    frame = encoder_frame;
  }
  AVFrame* target = sw_frame ? sw_frame.get() : encoder_frame;
  if (av_frame_get_buffer(target, 0) < 0 || av_frame_make_writable(target) < 0) {
    TF_LOG(error) << "Couldn't allocate a frame of " << target->width << 'x' << target->height;
    return -1;
  }
  const ptrdiff_t linesizes[4] = {target->linesize[0], target->linesize[1], target->linesize[2],
                                  target->linesize[3]};
  av_image_fill_black(target->data, linesizes, sw_format, target->color_range, target->width,
                      target->height);

  image_frame.reset(av_frame_alloc());
  image_frame->width = in_width;
  image_frame->height = in_height;
  image_frame->format = AV_PIX_FMT_BGR0;

  const int out_width = encoder_frame->width;
  const int out_height = encoder_frame->height;
  const float scale = std::min(static_cast<float>(out_width) / static_cast<float>(in_width),
                               static_cast<float>(out_height) / static_cast<float>(in_height));
  scaled_frame.reset(av_frame_alloc());
  scaled_frame->width = static_cast<int>(scale * static_cast<float>(in_width));
  scaled_frame->height = static_cast<int>(scale * static_cast<float>(in_height));
  scaled_frame->format = sw_format;
  offset_x = (out_width - scaled_frame->width) / 2;
  offset_y = (out_height - scaled_frame->height) / 2;

  source_format = AV_PIX_FMT_BGR0;
  return reinit_sws(AV_PIX_FMT_BGR0);
}

int avcodec_software_encode_device_t::reinit_sws(AVPixelFormat source) {
  image_frame->format = source;
  sws.reset(sws_alloc_context());
  if (!sws) {
    TF_LOG(error) << "Failed to initialize SWS: " << av_error(AVERROR(ENOMEM));
    return -1;
  }
  AVDictionary* options = nullptr;
  av_dict_set_int(&options, "srcw", image_frame->width, 0);
  av_dict_set_int(&options, "srch", image_frame->height, 0);
  av_dict_set_int(&options, "src_format", source, 0);
  av_dict_set_int(&options, "dstw", scaled_frame->width, 0);
  av_dict_set_int(&options, "dsth", scaled_frame->height, 0);
  av_dict_set_int(&options, "dst_format", scaled_frame->format, 0);
  av_dict_set_int(&options, "sws_flags", scaler_flags, 0);
  av_dict_set_int(&options, "threads", config::video.min_threads, 0);
  const int set = av_opt_set_dict(sws.get(), &options);
  av_dict_free(&options);
  if (set < 0) {
    TF_LOG(error) << "Failed to set SWS options: " << av_error(set);
    return -1;
  }
  const int status = sws_init_context(sws.get(), nullptr, nullptr);
  if (status < 0) {
    TF_LOG(error) << "Failed to initialize SWS: " << av_error(status);
    return -1;
  }
  return 0;
}

int avcodec_software_encode_device_t::convert(platf::img_t& img) {
  if (!sws || !sw_frame || !frame) {
    return -1;
  }
  const int bytes_per_pixel =
      img.pixel_pitch > 0 ? img.pixel_pitch : img.row_pitch / std::max(img.width, 1);
  const AVPixelFormat format = bytes_per_pixel == 1 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGR0;
  if (format != source_format) {
    source_format = format;
    if (reinit_sws(format) != 0) {
      return -1;
    }
    apply_colorspace();
  }
  // The scaler reads as many rows and columns as it was set up for.
  if (img.width != image_frame->width || img.height != image_frame->height || !img.data) {
    TF_LOG(error) << "Captured image of " << img.width << 'x' << img.height
                  << " does not match the encoder input of " << image_frame->width << 'x'
                  << image_frame->height;
    return -1;
  }

  image_frame->data[0] = img.data;
  image_frame->linesize[0] = img.row_pitch;
  if (format == AV_PIX_FMT_NV12) {
    image_frame->data[1] = img.data + static_cast<std::ptrdiff_t>(img.row_pitch) * img.height;
    image_frame->linesize[1] = img.row_pitch;
  } else {
    image_frame->data[1] = nullptr;
    image_frame->linesize[1] = 0;
  }

  // The encoder may still hold the previous picture's buffers.
  if (av_frame_make_writable(sw_frame.get()) < 0) {
    TF_LOG(error) << "Couldn't scale frame: " << av_error(AVERROR(ENOMEM));
    return -1;
  }

  int status = 0;
  if (sw_frame->width != scaled_frame->width || sw_frame->height != scaled_frame->height) {
    status = sws_scale_frame(sws.get(), scaled_frame.get(), image_frame.get());
    if (status >= 0) {
      const AVPixFmtDescriptor* desc =
          av_pix_fmt_desc_get(static_cast<AVPixelFormat>(sw_frame->format));
      for (int plane = 0; plane < 4 && sw_frame->data[plane] && scaled_frame->data[plane];
           ++plane) {
        const int shift_x = plane == 0 || plane == 3 ? 0 : desc->log2_chroma_w;
        const int shift_y = plane == 0 || plane == 3 ? 0 : desc->log2_chroma_h;
        const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(sw_frame->format),
                                                scaled_frame->width, plane);
        const int rows = AV_CEIL_RSHIFT(scaled_frame->height, shift_y);
        int pixel_bytes = 1;
        for (int c = 0; c < desc->nb_components; ++c) {
          if (desc->comp[c].plane == plane) {
            pixel_bytes = desc->comp[c].step;
            break;
          }
        }
        std::uint8_t* dst =
            sw_frame->data[plane] +
            static_cast<std::ptrdiff_t>(offset_y >> shift_y) * sw_frame->linesize[plane] +
            (offset_x >> shift_x) * pixel_bytes;
        const std::uint8_t* src = scaled_frame->data[plane];
        for (int row = 0; row < rows; ++row) {
          std::copy_n(src, bytes, dst);
          dst += sw_frame->linesize[plane];
          src += scaled_frame->linesize[plane];
        }
      }
    }
  } else {
    status = sws_scale_frame(sws.get(), sw_frame.get(), image_frame.get());
  }
  if (status < 0) {
    TF_LOG(error) << "Couldn't scale frame: " << av_error(status);
    return -1;
  }

  if (frame->hw_frames_ctx) {
    status = av_hwframe_transfer_data(frame, sw_frame.get(), 0);
    if (status < 0) {
      TF_LOG(error) << "Failed to transfer image data to hardware frame: " << av_error(status);
      return -1;
    }
  }
  return 0;
}

void avcodec_software_encode_device_t::apply_colorspace() {
  if (!sws) {
    return;
  }
  const auto avcs = avcodec_colorspace_from_brindlow_colorspace(colorspace);
  sws_setColorspaceDetails(sws.get(), sws_getCoefficients(SWS_CS_DEFAULT), 0,
                           sws_getCoefficients(avcs.sws_colorspace), colorspace.full_range ? 1 : 0,
                           0, 1 << 16, 1 << 16);
}

int avcodec_software_encode_device_t::set_frame(AVFrame* new_frame, AVBufferRef* hw_frames_ctx) {
  frame = new_frame;
  if (hw_frames_ctx) {
    hw_frame.reset(new_frame);
    if (av_hwframe_get_buffer(hw_frames_ctx, new_frame, 0) < 0) {
      return -1;
    }
  } else {
    sw_frame.reset(new_frame);
  }
  return 0;
}

} // namespace video
