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
#include <cmath>

#include "config/config.h"
#include "core/logging.h"

namespace video {

std::string av_error(int status) {
  char text[AV_ERROR_MAX_STRING_SIZE]{};
  av_strerror(status, text, sizeof(text));
  return text;
}

namespace {

// Lanczos with accurate rounding.
constexpr int scaler_flags = SWS_LANCZOS | SWS_ACCURATE_RND;

// The captured image stays its owner's: the scaler's reference to it frees nothing.
void keep_image(void*, std::uint8_t*) {}

bool only_pool_holds(const AVFrame* picture) {
  for (const AVBufferRef* buf : picture->buf) {
    if (buf && av_buffer_get_ref_count(buf) > 1) {
      return false;
    }
  }
  return true;
}

AVFrame* new_black_picture(const AVFrame* like) {
  avcodec_frame_t picture{av_frame_alloc()};
  if (!picture) {
    return nullptr;
  }
  picture->format = like->format;
  picture->width = like->width;
  picture->height = like->height;
  if (av_frame_get_buffer(picture.get(), 0) < 0) {
    return nullptr;
  }
  const ptrdiff_t linesizes[4] = {picture->linesize[0], picture->linesize[1],
                                  picture->linesize[2], picture->linesize[3]};
  av_image_fill_black(picture->data, linesizes, static_cast<AVPixelFormat>(picture->format),
                      like->color_range, picture->width, picture->height);
  return picture.release();
}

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
  pictures.clear();
  pictures.emplace_back(av_frame_clone(target));
  if (!pictures.back()) {
    return -1;
  }

  this->in_width = in_width;
  this->in_height = in_height;
  image_frame.reset(av_frame_alloc());
  image_frame->format = AV_PIX_FMT_BGR0;
  scaled_frame.reset(av_frame_alloc());
  scaled_frame->format = sw_format;
  place_region({0, 0, in_width, in_height}, encoder_frame->width, encoder_frame->height);

  source_format = AV_PIX_FMT_BGR0;
  return reinit_sws(AV_PIX_FMT_BGR0);
}

// The region as the scaler's input, fitted into the encoder's frame and centred there.
void avcodec_software_encode_device_t::place_region(const platf::crop_rect_t& wanted,
                                                    int out_width, int out_height) {
  region = wanted;
  image_frame->width = wanted.width;
  image_frame->height = wanted.height;
  const float scale =
      std::min(static_cast<float>(out_width) / static_cast<float>(wanted.width),
               static_cast<float>(out_height) / static_cast<float>(wanted.height));
  scaled_frame->width = static_cast<int>(scale * static_cast<float>(wanted.width));
  scaled_frame->height = static_cast<int>(scale * static_cast<float>(wanted.height));
  offset_x = (out_width - scaled_frame->width) / 2;
  offset_y = (out_height - scaled_frame->height) / 2;
}

std::optional<platf::crop_rect_t>
avcodec_software_encode_device_t::wanted_region(const platf::img_t& img, AVPixelFormat format) {
  const platf::crop_rect_t whole{0, 0, img.width, img.height};
  if (!source_crop) {
    return whole;
  }
  platf::crop_rect_t rect;
  {
    std::lock_guard lg{source_crop->mutex};
    if (!source_crop->active) {
      return whole;
    }
    if (!source_crop->visible) {
      return std::nullopt;
    }
    rect = source_crop->rect;
  }
  if (img.width < 4 || img.height < 4) {
    return whole;
  }
  // The crop is in desktop coordinates; the image may hold the display at another scale.
  const double scale_x =
      crop_source.width > 0 ? static_cast<double>(img.width) / crop_source.width : 1.0;
  const double scale_y =
      crop_source.height > 0 ? static_cast<double>(img.height) / crop_source.height : 1.0;
  const int step = format == AV_PIX_FMT_NV12 ? 2 : 1; // whole chroma samples
  auto snap = [step](double value) {
    return static_cast<int>(std::lround(value)) / step * step;
  };
  platf::crop_rect_t out;
  out.width = std::clamp(snap(rect.width * scale_x), 2, img.width & ~(step - 1));
  out.height = std::clamp(snap(rect.height * scale_y), 2, img.height & ~(step - 1));
  out.x = std::clamp(snap((rect.x - crop_source.origin_x) * scale_x), 0, img.width - out.width);
  out.y = std::clamp(snap((rect.y - crop_source.origin_y) * scale_y), 0, img.height - out.height);
  out.x -= out.x % step;
  out.y -= out.y % step;
  return out;
}

// A region of another size: a new scaler, and pictures whose bars are black again.
int avcodec_software_encode_device_t::set_region(const platf::crop_rect_t& wanted) {
  if (wanted.width == region.width && wanted.height == region.height) {
    region = wanted;
    return 0;
  }
  AVFrame* target = sw_frame.get();
  place_region(wanted, target->width, target->height);
  pictures.clear();
  if (reinit_sws(source_format) != 0) {
    return -1;
  }
  apply_colorspace();
  return 0;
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
  if (img.width != in_width || img.height != in_height || !img.data) {
    TF_LOG(error) << "Captured image of " << img.width << 'x' << img.height
                  << " does not match the encoder input of " << in_width << 'x' << in_height;
    return -1;
  }
  const auto wanted = wanted_region(img, format);
  if (wanted && set_region(*wanted) != 0) {
    return -1;
  }

  AVFrame* target = sw_frame.get();
  if (take_free_picture(target) != 0) {
    return -1;
  }
  if (!wanted) {
    // A held stream shows nothing of the display.
    const ptrdiff_t linesizes[4] = {target->linesize[0], target->linesize[1],
                                    target->linesize[2], target->linesize[3]};
    av_image_fill_black(target->data, linesizes, static_cast<AVPixelFormat>(target->format),
                        target->color_range, target->width, target->height);
  } else if (scale_into(target, img, format) != 0) {
    return -1;
  }

  if (frame->hw_frames_ctx) {
    const int status = av_hwframe_transfer_data(frame, sw_frame.get(), 0);
    if (status < 0) {
      TF_LOG(error) << "Failed to transfer image data to hardware frame: " << av_error(status);
      return -1;
    }
  }
  return 0;
}

// The target gives up its picture (the encoder keeps its own reference while it needs it) and
// takes one that nothing but the pool holds: usually the same one again.
int avcodec_software_encode_device_t::take_free_picture(AVFrame* target) {
  for (auto& buf : target->buf) {
    av_buffer_unref(&buf);
  }
  AVFrame* free_picture = nullptr;
  for (auto& picture : pictures) {
    if (only_pool_holds(picture.get())) {
      free_picture = picture.get();
      break;
    }
  }
  if (!free_picture && pictures.size() < max_pictures) {
    pictures.emplace_back(new_black_picture(target));
    free_picture = pictures.back().get();
  }
  if (!free_picture) {
    TF_LOG(error) << "Couldn't scale frame: every picture is still held by the encoder";
    return -1;
  }
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    if (free_picture->buf[i]) {
      target->buf[i] = av_buffer_ref(free_picture->buf[i]);
      if (!target->buf[i]) {
        TF_LOG(error) << "Couldn't scale frame: " << av_error(AVERROR(ENOMEM));
        return -1;
      }
    }
    target->data[i] = free_picture->data[i];
    target->linesize[i] = free_picture->linesize[i];
  }
  return 0;
}

// One pass: the scaler reads the captured image in place (a reference that frees nothing) and
// writes into the letterboxed part of the target's picture, with its slice threads.
int avcodec_software_encode_device_t::scale_into(AVFrame* target, platf::img_t& img,
                                                 AVPixelFormat format) {
  const std::size_t luma = static_cast<std::size_t>(img.row_pitch) * img.height;
  const std::size_t size = format == AV_PIX_FMT_NV12 ? luma + luma / 2 : luma;
  av_frame_unref(image_frame.get());
  image_frame->format = format;
  image_frame->width = region.width;
  image_frame->height = region.height;
  image_frame->buf[0] =
      av_buffer_create(img.data, size, keep_image, nullptr, AV_BUFFER_FLAG_READONLY);
  if (!image_frame->buf[0]) {
    TF_LOG(error) << "Couldn't scale frame: " << av_error(AVERROR(ENOMEM));
    return -1;
  }
  // The region's first pixel; NV12's region starts on a whole chroma sample.
  const int pixel_bytes_in = format == AV_PIX_FMT_NV12 ? 1 : 4;
  image_frame->data[0] = img.data + static_cast<std::ptrdiff_t>(region.y) * img.row_pitch +
                         static_cast<std::ptrdiff_t>(region.x) * pixel_bytes_in;
  image_frame->linesize[0] = img.row_pitch;
  if (format == AV_PIX_FMT_NV12) {
    image_frame->data[1] = img.data + luma +
                           static_cast<std::ptrdiff_t>(region.y / 2) * img.row_pitch + region.x;
    image_frame->linesize[1] = img.row_pitch;
  }

  AVFrame* view = scaled_frame.get();
  const int view_width = view->width;
  const int view_height = view->height;
  av_frame_unref(view);
  view->format = target->format;
  view->width = view_width;
  view->height = view_height;
  const AVPixFmtDescriptor* desc =
      av_pix_fmt_desc_get(static_cast<AVPixelFormat>(target->format));
  for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
    // Without its reference the scaler would allocate a picture of its own and write there.
    if (target->buf[i] && !(view->buf[i] = av_buffer_ref(target->buf[i]))) {
      av_frame_unref(view);
      view->width = view_width;
      view->height = view_height;
      av_frame_unref(image_frame.get());
      image_frame->format = format;
      image_frame->width = region.width;
      image_frame->height = region.height;
      TF_LOG(error) << "Couldn't scale frame: " << av_error(AVERROR(ENOMEM));
      return -1;
    }
  }
  for (int plane = 0; plane < 4 && target->data[plane]; ++plane) {
    const int shift_x = plane == 0 || plane == 3 ? 0 : desc->log2_chroma_w;
    const int shift_y = plane == 0 || plane == 3 ? 0 : desc->log2_chroma_h;
    int pixel_bytes = 1;
    for (int c = 0; c < desc->nb_components; ++c) {
      if (desc->comp[c].plane == plane) {
        pixel_bytes = desc->comp[c].step;
        break;
      }
    }
    view->data[plane] = target->data[plane] +
                        static_cast<std::ptrdiff_t>(offset_y >> shift_y) * target->linesize[plane] +
                        (offset_x >> shift_x) * pixel_bytes;
    view->linesize[plane] = target->linesize[plane];
  }

  const int status = sws_scale_frame(sws.get(), view, image_frame.get());
  // Neither the captured image nor the picture stays referenced past the call; the two frames
  // keep describing the scaler's input and output.
  av_frame_unref(image_frame.get());
  image_frame->format = format;
  image_frame->width = region.width;
  image_frame->height = region.height;
  av_frame_unref(view);
  view->width = view_width;
  view->height = view_height;
  view->format = target->format;
  if (status < 0) {
    TF_LOG(error) << "Couldn't scale frame: " << av_error(status);
    return -1;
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
