#include "video/macos/nv12_zero_device.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <CoreVideo/CoreVideo.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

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
  resolution_fn(display, new_frame->width, new_frame->height);
  return 0;
}

nv12_zero_device::~nv12_zero_device() {
  if (black) {
    CVPixelBufferRelease(black);
  }
  // The capture outlives the device: the next consumer gets the whole display again.
  if (source_rect_fn && shown_part && (shown_part->size.width > 0 || shown_part->size.height > 0)) {
    source_rect_fn(display, CGRect{});
  }
}

bool nv12_zero_device::follow_crop() {
  if (!source_rect_fn) {
    return true;
  }
  CGRect part{};
  if (source_crop) {
    std::lock_guard lg{source_crop->mutex};
    if (source_crop->active) {
      if (!source_crop->visible) {
        return false;
      }
      part = {{static_cast<CGFloat>(source_crop->rect.x - crop_source.origin_x),
               static_cast<CGFloat>(source_crop->rect.y - crop_source.origin_y)},
              {static_cast<CGFloat>(source_crop->rect.width),
               static_cast<CGFloat>(source_crop->rect.height)}};
    }
  }
  const bool same = shown_part && shown_part->origin.x == part.origin.x &&
                    shown_part->origin.y == part.origin.y &&
                    shown_part->size.width == part.size.width &&
                    shown_part->size.height == part.size.height;
  if (!same) {
    source_rect_fn(display, part);
    shown_part = part;
  }
  return true;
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
  if (!follow_crop()) {
    // A held stream shows nothing of the display.
    pixels = black_picture();
    if (!pixels) {
      return -1;
    }
  }
  av_buffer_unref(&frame->buf[0]);
  // One more retain for the frame: the encoder may still read it after the capture side
  // has moved the image on to the next buffer.
  frame->buf[0] = av_buffer_create(reinterpret_cast<std::uint8_t*>(CVPixelBufferRetain(pixels)), 0,
                                   free_buffer, nullptr, 0);
  if (!frame->buf[0]) {
    CVPixelBufferRelease(pixels);
    frame->data[3] = nullptr;
    return -1;
  }
  frame->data[3] = reinterpret_cast<std::uint8_t*>(pixels);
  return 0;
}

} // namespace platf
