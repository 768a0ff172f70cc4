#pragma once
// The zero-copy encode device: hands the captured pixel buffer itself to the VideoToolbox
// encoders. The capture stream already delivers frames in the encoder's 4:2:0 format and
// size; the device only tells it which (format at init, size with each new frame) and
// attaches each buffer to the encoder's frame.

#include <functional>

#include "video/display.h"
#include "core/utility.h"

namespace platf {

void free_frame(AVFrame* frame);
// Release function of the frame's buffer reference: releases the pixel buffer in data.
void free_buffer(void* opaque, std::uint8_t* data);

class nv12_zero_device : public avcodec_encode_device_t {
public:
  // display: the capture source's SCVideo; the callables forward to it.
  using resolution_fn_t = std::function<void(void* display, int width, int height)>;
  using pixel_format_fn_t = std::function<void(void* display, unsigned int pixel_format)>;

  int init(void* display, pix_fmt_e pix_fmt, resolution_fn_t resolution_fn,
           const pixel_format_fn_t& pixel_format_fn);

  int convert(img_t& img) override;
  int set_frame(AVFrame* frame, AVBufferRef* hw_frames_ctx) override;

  void* display = nullptr; // not owned; the capture source outlives the device
  resolution_fn_t resolution_fn;
  util::uniq_ptr<AVFrame, util::Destroy<free_frame>> av_frame;
};

} // namespace platf
