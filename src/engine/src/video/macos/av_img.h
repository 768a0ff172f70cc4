#pragma once
// Captured images that wrap the screen-capture pixel buffers without copying: the image
// points into a pixel buffer kept retained and locked for as long as the image holds it.

#include <CoreMedia/CoreMedia.h>
#include <CoreVideo/CoreVideo.h>

#include <cstdint>
#include <memory>

#include "video/display.h"

namespace platf {

// One retained sample buffer, released with the holder.
struct av_sample_buf_t {
  explicit av_sample_buf_t(CMSampleBufferRef buffer) : buf{buffer} {
    if (buf) {
      CFRetain(buf);
    }
  }
  ~av_sample_buf_t() {
    if (buf) {
      CFRelease(buf);
    }
  }
  av_sample_buf_t(const av_sample_buf_t&) = delete;
  av_sample_buf_t& operator=(const av_sample_buf_t&) = delete;

  CMSampleBufferRef buf;
};

// One retained pixel buffer whose base address stays locked read-only.
struct av_pixel_buf_t {
  explicit av_pixel_buf_t(CVPixelBufferRef buffer) : buf{CVPixelBufferRetain(buffer)} {
    if (buf) {
      CVPixelBufferLockBaseAddress(buf, kCVPixelBufferLock_ReadOnly);
    }
  }
  ~av_pixel_buf_t() {
    if (buf) {
      CVPixelBufferUnlockBaseAddress(buf, kCVPixelBufferLock_ReadOnly);
      CVPixelBufferRelease(buf);
    }
  }
  av_pixel_buf_t(const av_pixel_buf_t&) = delete;
  av_pixel_buf_t& operator=(const av_pixel_buf_t&) = delete;

  std::uint8_t* data() const {
    return static_cast<std::uint8_t*>(CVPixelBufferGetBaseAddress(buf));
  }

  CVPixelBufferRef buf;
};

struct av_img_t : img_t {
  std::shared_ptr<av_sample_buf_t> sample_buffer;
  std::shared_ptr<av_pixel_buf_t> pixel_buffer;
};

} // namespace platf
