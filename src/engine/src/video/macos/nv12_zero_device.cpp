#include "video/macos/nv12_zero_device.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <CoreVideo/CoreVideo.h>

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

int nv12_zero_device::convert(img_t& img) {
  auto* av_img = dynamic_cast<av_img_t*>(&img);
  if (!av_img || !av_img->pixel_buffer || !av_img->pixel_buffer->buf || !frame) {
    TF_LOG(error) << "Zero-copy encode device needs a captured pixel buffer";
    return -1;
  }
  CVPixelBufferRef pixels = av_img->pixel_buffer->buf;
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
