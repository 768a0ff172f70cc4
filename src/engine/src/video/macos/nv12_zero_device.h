#pragma once
// The zero-copy encode device: hands the captured pixel buffer itself to the VideoToolbox
// encoders. The capture stream already delivers frames in the encoder's 4:2:0 format and
// size; the device only tells it which (format at init, size with each new frame) and
// attaches each buffer to the encoder's frame.
//
// Given a way to tell the capture which part of the display to deliver, the device crops too:
// the capture scales the source crop's part into the frame, so the buffers stay the
// capture's own. A held stream gets a black picture of the device's own.

#include <functional>
#include <optional>

#include <CoreVideo/CoreVideo.h>
#include <QuartzDisplayServices/QuartzDisplayServices.h>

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

  // The part of the display, in its pixels from its top left, that the capture is to scale
  // into its frames; an empty rectangle: all of it.
  using source_rect_fn_t = std::function<void(void* display, const CGRect& rect)>;

  ~nv12_zero_device() override;

  int convert(img_t& img) override;
  int set_frame(AVFrame* frame, AVBufferRef* hw_frames_ctx) override;
  bool can_crop() const override { return static_cast<bool>(source_rect_fn); }

  void* display = nullptr; // not owned; the capture source outlives the device
  resolution_fn_t resolution_fn;
  source_rect_fn_t source_rect_fn;
  util::uniq_ptr<AVFrame, util::Destroy<free_frame>> av_frame;

private:
  // Tells the capture the source crop's part when it changed; false while the stream is held.
  bool follow_crop();
  CVPixelBufferRef black_picture();

  unsigned int pixel_format = 0;
  std::optional<CGRect> shown_part; // what the capture was last told; none: not told yet
  CVPixelBufferRef black = nullptr;
};

} // namespace platf
