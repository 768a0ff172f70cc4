#include "video/macos/nv12_zero_device.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <CoreVideo/CoreVideo.h>

#include <algorithm>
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
  resolution_fn(display, new_frame->width, new_frame->height);
  return 0;
}

nv12_zero_device::~nv12_zero_device() {
  if (black) {
    CVPixelBufferRelease(black);
  }
}

CVPixelBufferRef nv12_zero_device::cropped(CVPixelBufferRef whole, const crop_rect_t& rect) {
  const auto width = static_cast<std::int64_t>(CVPixelBufferGetWidth(whole));
  const auto height = static_cast<std::int64_t>(CVPixelBufferGetHeight(whole));
  if (width < 2 || height < 2 || crop_source.width <= 0 || crop_source.height <= 0 ||
      CVPixelBufferGetPlaneCount(whole) != 2) {
    return nullptr;
  }
  // The crop is in desktop coordinates; the picture may be the display scaled. Even edges
  // keep the chroma plane's samples whole.
  const auto across = [](std::int64_t at, std::int64_t length, std::int64_t from,
                         std::int64_t pixels) {
    // To the nearest even pixel.
    const std::int64_t first =
        std::clamp(((at - from) * pixels + length) / (2 * length) * 2, std::int64_t{0}, pixels);
    return first & ~std::int64_t{1};
  };
  const auto left = across(rect.x, crop_source.width, crop_source.origin_x, width);
  const auto top = across(rect.y, crop_source.height, crop_source.origin_y, height);
  const auto right = across(rect.x + rect.width, crop_source.width, crop_source.origin_x, width);
  const auto bottom =
      across(rect.y + rect.height, crop_source.height, crop_source.origin_y, height);
  const auto part_width = std::max<std::int64_t>(right - left, 2);
  const auto part_height = std::max<std::int64_t>(bottom - top, 2);
  if (left + part_width > width || top + part_height > height) {
    return nullptr;
  }
  const OSType format = CVPixelBufferGetPixelFormatType(whole);
  CVPixelBufferRef part = nullptr;
  if (CVPixelBufferCreate(nullptr, static_cast<std::size_t>(part_width),
                          static_cast<std::size_t>(part_height), format, nullptr,
                          &part) != kCVReturnSuccess) {
    return nullptr;
  }
  const std::size_t sample = format == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange ? 2 : 1;
  CVPixelBufferLockBaseAddress(whole, kCVPixelBufferLock_ReadOnly);
  CVPixelBufferLockBaseAddress(part, 0);
  for (std::size_t plane = 0; plane < 2; ++plane) {
    // The chroma plane: half the rows, each a Cb and Cr pair for every two pixels.
    const std::size_t shift = plane;
    const auto* from = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(whole, plane));
    auto* to = static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(part, plane));
    const std::size_t from_row = CVPixelBufferGetBytesPerRowOfPlane(whole, plane);
    const std::size_t to_row = CVPixelBufferGetBytesPerRowOfPlane(part, plane);
    const std::size_t row_bytes = static_cast<std::size_t>(part_width) * sample;
    const std::size_t rows = static_cast<std::size_t>(part_height) >> shift;
    const std::size_t skip = static_cast<std::size_t>(left) * sample;
    const std::size_t first_row = static_cast<std::size_t>(top) >> shift;
    for (std::size_t row = 0; row < rows; ++row) {
      std::copy_n(from + (first_row + row) * from_row + skip, row_bytes, to + row * to_row);
    }
  }
  CVPixelBufferUnlockBaseAddress(part, 0);
  CVPixelBufferUnlockBaseAddress(whole, kCVPixelBufferLock_ReadOnly);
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
  bool active = false;
  bool visible = true;
  crop_rect_t rect;
  if (source_crop) {
    std::lock_guard lg{source_crop->mutex};
    active = source_crop->active;
    visible = source_crop->visible;
    rect = source_crop->rect;
  }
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
  } else if (active) {
    held = cropped(pixels, rect);
    if (!held) {
      TF_LOG(error) << "Zero-copy encode device: the crop lies outside the captured picture";
      return -1;
    }
    pixels = held;
  } else {
    held = CVPixelBufferRetain(pixels);
  }
  av_buffer_unref(&frame->buf[0]);
  frame->buf[0] = av_buffer_create(reinterpret_cast<std::uint8_t*>(held), 0, free_buffer,
                                   nullptr, 0);
  if (!frame->buf[0]) {
    CVPixelBufferRelease(held);
    frame->data[3] = nullptr;
    return -1;
  }
  frame->data[3] = reinterpret_cast<std::uint8_t*>(pixels);
  return 0;
}

} // namespace platf
