#include "video/macos/nv12_zero_device.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <CoreVideo/CoreVideo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "core/logging.h"
#include "video/macos/av_img.h"

namespace platf {

void free_frame(AVFrame* frame) {
  av_frame_free(&frame);
}

void free_buffer(void*, std::uint8_t* data) {
  CVPixelBufferRelease(reinterpret_cast<CVPixelBufferRef>(data));
}

int nv12_zero_device::init(void* source, pix_fmt_e pix_fmt, resolution_fn_t resolution,
                           const pixel_format_fn_t& pixel_format_fn) {
  const unsigned int format = pix_fmt == pix_fmt_e::nv12
                                  ? kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange
                                  : kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange;
  pixel_format_fn(source, format);
  pixel_format = format;
  display = source;
  resolution_fn = std::move(resolution);
  zero_copy = true;
  return 0;
}

int nv12_zero_device::set_frame(AVFrame* new_frame, AVBufferRef*) {
  frame = new_frame;
  av_frame.reset(new_frame);
  // The new size before the old one goes, so the capture never comes down between.
  resolution_fn(display, new_frame->width, new_frame->height, true);
  if (asked_size) {
    resolution_fn(display, asked_size->first, asked_size->second, false);
  }
  asked_size = {new_frame->width, new_frame->height};
  return 0;
}

nv12_zero_device::~nv12_zero_device() {
  if (black) {
    CVPixelBufferRelease(black);
  }
  for (auto* part : parts) {
    CVPixelBufferRelease(part);
  }
  if (last_picture) {
    CVPixelBufferRelease(last_picture);
  }
  sws_freeContext(scaler);
  // The capture outlives the device: it goes back to the frame size when no one else crops,
  // and to the sizes the other consumers ask for.
  keep_native_size(false);
  if (asked_size) {
    resolution_fn(display, asked_size->first, asked_size->second, false);
  }
}

void nv12_zero_device::keep_native_size(bool keep) {
  if (!native_size_fn || keep == native_kept) {
    return;
  }
  native_size_fn(display, keep);
  native_kept = keep;
}

CVPixelBufferRef nv12_zero_device::free_part_picture(OSType format) {
  const auto width = static_cast<std::size_t>(frame->width);
  const auto height = static_cast<std::size_t>(frame->height);
  // Only ours: the encoder has let go of it.
  const auto free = [](CVPixelBufferRef part) { return CFGetRetainCount(part) == 1; };
  const auto fits = [&](CVPixelBufferRef part) {
    return CVPixelBufferGetWidth(part) == width && CVPixelBufferGetHeight(part) == height &&
           CVPixelBufferGetPixelFormatType(part) == format;
  };
  std::erase_if(parts, [&](CVPixelBufferRef part) {
    const bool stale = free(part) && !fits(part);
    if (stale) {
      CVPixelBufferRelease(part);
    }
    return stale;
  });
  for (auto* part : parts) {
    if (free(part) && fits(part)) {
      return CVPixelBufferRetain(part);
    }
  }
  CVPixelBufferRef made = nullptr;
  if (CVPixelBufferCreate(nullptr, width, height, format, nullptr, &made) != kCVReturnSuccess) {
    return nullptr;
  }
  // The encoder holds one or two at a time; past that, pictures come and go.
  if (parts.size() < 4) {
    parts.push_back(CVPixelBufferRetain(made));
  }
  return made;
}

CVPixelBufferRef nv12_zero_device::part_of(CVPixelBufferRef whole, const crop_rect_t& rect) {
  const auto width = static_cast<std::int64_t>(CVPixelBufferGetWidth(whole));
  const auto height = static_cast<std::int64_t>(CVPixelBufferGetHeight(whole));
  const OSType format = CVPixelBufferGetPixelFormatType(whole);
  const bool eight_bit = format == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
                         format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
  const bool ten_bit = format == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange ||
                       format == kCVPixelFormatType_420YpCbCr10BiPlanarFullRange;
  if (width < 2 || height < 2 || crop_source.width <= 0 || crop_source.height <= 0 ||
      !(eight_bit || ten_bit) || CVPixelBufferGetPlaneCount(whole) != 2) {
    return nullptr;
  }
  const AVPixelFormat layout = ten_bit ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
  // The crop is in desktop coordinates, the picture is the display at its own size or, until
  // the capture takes that up, scaled; edges to the nearest pixel, as the capture cut its
  // source rectangle.
  const auto pixel = [](std::int64_t at, std::int64_t from, std::int64_t length,
                        std::int64_t pixels) {
    const double scaled = static_cast<double>(at - from) * static_cast<double>(pixels) /
                          static_cast<double>(length);
    return std::clamp<std::int64_t>(std::llround(scaled), 0, pixels);
  };
  const auto left = pixel(rect.x, crop_source.origin_x, crop_source.width, width);
  const auto top = pixel(rect.y, crop_source.origin_y, crop_source.height, height);
  const auto right = pixel(rect.x + rect.width, crop_source.origin_x, crop_source.width, width);
  const auto bottom =
      pixel(rect.y + rect.height, crop_source.origin_y, crop_source.height, height);
  const int part_width = static_cast<int>(right - left);
  const int part_height = static_cast<int>(bottom - top);
  if (part_width < 2 || part_height < 2) {
    return nullptr;
  }
  // Of the captured picture's format, which the encoder takes as it would take the picture.
  CVPixelBufferRef part = free_part_picture(format);
  if (!part) {
    return nullptr;
  }
  const std::size_t sample = layout == AV_PIX_FMT_P010LE ? 2 : 1;
  CVPixelBufferLockBaseAddress(whole, kCVPixelBufferLock_ReadOnly);
  CVPixelBufferLockBaseAddress(part, 0);
  // Luma from the part's own first pixel; chroma from the pair that holds it (and, at an odd
  // edge, the next one).
  const std::uint8_t* from[4] = {
      static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(whole, 0)) +
          static_cast<std::size_t>(top) * CVPixelBufferGetBytesPerRowOfPlane(whole, 0) +
          static_cast<std::size_t>(left) * sample,
      static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(whole, 1)) +
          static_cast<std::size_t>(top / 2) * CVPixelBufferGetBytesPerRowOfPlane(whole, 1) +
          static_cast<std::size_t>(left / 2) * 2 * sample};
  const int from_stride[4] = {static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(whole, 0)),
                              static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(whole, 1))};
  std::uint8_t* to[4] = {static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(part, 0)),
                         static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(part, 1))};
  const int to_stride[4] = {static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(part, 0)),
                            static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(part, 1))};
  bool done = true;
  if (part_width == frame->width && part_height == frame->height) {
    // The part at the frame's own size: copied, so that nothing of it is resampled.
    const std::size_t rows[2] = {static_cast<std::size_t>(part_height),
                                 static_cast<std::size_t>(part_height + 1) / 2};
    const std::size_t bytes[2] = {static_cast<std::size_t>(part_width) * sample,
                                  static_cast<std::size_t>(part_width + 1) / 2 * 2 * sample};
    for (std::size_t plane = 0; plane < 2; ++plane) {
      for (std::size_t row = 0; row < rows[plane]; ++row) {
        std::copy_n(from[plane] + row * static_cast<std::size_t>(from_stride[plane]),
                    bytes[plane], to[plane] + row * static_cast<std::size_t>(to_stride[plane]));
      }
    }
    // At an odd edge each pair of the part lies across two captured pairs: its chroma is
    // their mean, as the capture would have sampled it there.
    const std::size_t across = static_cast<std::size_t>(left & 1);
    const std::size_t down = static_cast<std::size_t>(top & 1);
    if (across || down) {
      const std::size_t last_row = static_cast<std::size_t>((height + 1) / 2 - 1 - top / 2);
      const std::size_t last_pair = static_cast<std::size_t>((width + 1) / 2 - 1 - left / 2);
      // A sample's value (ten bits held in the top of sixteen).
      const auto at = [&](std::size_t row, std::size_t index) {
        const auto* p = from[1] + row * static_cast<std::size_t>(from_stride[1]) + index * sample;
        return sample == 2 ? static_cast<unsigned>(p[0] | (p[1] << 8)) >> 6
                           : static_cast<unsigned>(p[0]);
      };
      for (std::size_t row = 0; row < rows[1]; ++row) {
        const std::size_t next_row = std::min(row + down, last_row);
        auto* line = to[1] + row * static_cast<std::size_t>(to_stride[1]);
        for (std::size_t pair = 0; pair < bytes[1] / (2 * sample); ++pair) {
          const std::size_t next_pair = std::min(pair + across, last_pair);
          for (std::size_t component = 0; component < 2; ++component) {
            const unsigned sum =
                at(row, 2 * pair + component) + at(row, 2 * next_pair + component) +
                at(next_row, 2 * pair + component) + at(next_row, 2 * next_pair + component);
            auto* out = line + (2 * pair + component) * sample;
            if (sample == 2) {
              const unsigned value = (sum + 2) / 4 << 6;
              out[0] = static_cast<std::uint8_t>(value & 0xFF);
              out[1] = static_cast<std::uint8_t>(value >> 8);
            } else {
              out[0] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
          }
        }
      }
    }
  } else {
    // One bilinear pass, the filter the capture scales its pictures with.
    scaler = sws_getCachedContext(scaler, part_width, part_height, layout, frame->width,
                                  frame->height, layout, SWS_BILINEAR, nullptr, nullptr, nullptr);
    done = scaler &&
           sws_scale(scaler, from, from_stride, 0, part_height, to, to_stride) == frame->height;
  }
  CVPixelBufferUnlockBaseAddress(part, 0);
  CVPixelBufferUnlockBaseAddress(whole, kCVPixelBufferLock_ReadOnly);
  if (!done) {
    CVPixelBufferRelease(part);
    return nullptr;
  }
  return part;
}

// Black in the video range of the device's 4:2:0 format, of the frame's size.
CVPixelBufferRef nv12_zero_device::black_picture() {
  if (black) {
    return black;
  }
  if (CVPixelBufferCreate(nullptr, static_cast<std::size_t>(frame->width),
                          static_cast<std::size_t>(frame->height), pixel_format, nullptr,
                          &black) != kCVReturnSuccess) {
    black = nullptr;
    return nullptr;
  }
  const bool ten_bit = pixel_format == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange;
  CVPixelBufferLockBaseAddress(black, 0);
  for (std::size_t plane = 0; plane < 2; ++plane) {
    auto* base = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(black, plane));
    const std::size_t stride = CVPixelBufferGetBytesPerRowOfPlane(black, plane);
    const std::size_t rows = CVPixelBufferGetHeightOfPlane(black, plane);
    const std::size_t samples = CVPixelBufferGetWidthOfPlane(black, plane) * (plane ? 2 : 1);
    for (std::size_t row = 0; row < rows; ++row) {
      auto* line = base + row * stride;
      if (ten_bit) {
        // Ten bits held in the top of sixteen, little endian.
        const std::uint16_t value = static_cast<std::uint16_t>((plane ? 512 : 64) << 6);
        for (std::size_t i = 0; i < samples; ++i) {
          line[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
          line[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
        }
      } else {
        std::fill(line, line + samples, static_cast<std::uint8_t>(plane ? 128 : 16));
      }
    }
  }
  CVPixelBufferUnlockBaseAddress(black, 0);
  return black;
}

int nv12_zero_device::convert(img_t& img) {
  auto* av_img = dynamic_cast<av_img_t*>(&img);
  if (!av_img || !av_img->pixel_buffer || !av_img->pixel_buffer->buf || !frame) {
    TF_LOG(error) << "Zero-copy encode device needs a captured pixel buffer";
    return -1;
  }
  CVPixelBufferRef pixels = av_img->pixel_buffer->buf;
  // Kept for a change of the crop while the screen is still.
  CVPixelBufferRetain(pixels);
  if (last_picture) {
    CVPixelBufferRelease(last_picture);
  }
  last_picture = pixels;
  return show(pixels, wanted_crop());
}

nv12_zero_device::crop_view_t nv12_zero_device::wanted_crop() {
  crop_view_t crop;
  if (source_crop) {
    std::lock_guard lg{source_crop->mutex};
    crop = {source_crop->active, source_crop->visible, source_crop->rect};
  }
  return crop;
}

void nv12_zero_device::follow_crop() {
  if (!last_picture || !frame) {
    return;
  }
  if (const auto crop = wanted_crop(); !(crop == shown_crop)) {
    show(last_picture, crop);
  }
}

int nv12_zero_device::show(CVPixelBufferRef pixels, const crop_view_t& crop) {
  const bool active = crop.active;
  const bool visible = crop.visible;
  const crop_rect_t& rect = crop.rect;
  const bool cropped = active && visible && can_crop();
  keep_native_size(cropped);
  // The frame's own reference: the encoder may still read it after the capture side has
  // moved the image on to the next buffer.
  CVPixelBufferRef held = nullptr;
  if (active && !visible) {
    // A held stream shows nothing of the display.
    pixels = black_picture();
    if (!pixels) {
      return -1;
    }
    held = CVPixelBufferRetain(pixels);
  } else if (cropped) {
    held = part_of(pixels, rect);
    if (!held) {
      if (!told_unusable_part) {
        TF_LOG(error) << "Zero-copy encode device: no picture of the part " << rect.width << 'x'
                      << rect.height << '+' << rect.x << '+' << rect.y << " of the captured "
                      << CVPixelBufferGetWidth(pixels) << 'x' << CVPixelBufferGetHeight(pixels);
        told_unusable_part = true;
      }
      return -1;
    }
    pixels = held;
  } else {
    held = CVPixelBufferRetain(pixels);
  }
  av_buffer_unref(&frame->buf[0]);
  frame->buf[0] =
      av_buffer_create(reinterpret_cast<std::uint8_t*>(held), 0, free_buffer, nullptr, 0);
  if (!frame->buf[0]) {
    CVPixelBufferRelease(held);
    frame->data[3] = nullptr;
    return -1;
  }
  frame->data[3] = reinterpret_cast<std::uint8_t*>(pixels);
  shown_crop = crop;
  return 0;
}

} // namespace platf
