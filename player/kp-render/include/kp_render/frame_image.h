#pragma once
// How the renderer reaches the image inside a decoded frame. Frames are handed over as
// kp_types decoded frames; the ones the presenter can render hold a CoreVideo pixel buffer:
// the platform decoder's frames and the PixelBufferFrame below.

#include <CoreVideo/CoreVideo.h>

#include <optional>

#include "kp_render/metal.h"
#include "kp_types/frame.h"

namespace kp_render {

// A decoded frame over a pixel buffer it retains (frames made outside the decoder, such as
// test patterns and still pictures).
class PixelBufferFrame final : public kp_types::frame::DecodedFrame {
public:
  PixelBufferFrame(CVPixelBufferRef buffer, kp_types::frame::FrameInfo info)
      : buffer_{CVPixelBufferRetain(buffer)}, info_{std::move(info)} {}
  ~PixelBufferFrame() override { CVPixelBufferRelease(buffer_); }
  PixelBufferFrame(const PixelBufferFrame&) = delete;
  PixelBufferFrame& operator=(const PixelBufferFrame&) = delete;

  const kp_types::frame::FrameInfo& info() const override { return info_; }
  std::any as_any() override { return this; }
  CVPixelBufferRef buffer() const { return buffer_; }

private:
  CVPixelBufferRef buffer_;
  kp_types::frame::FrameInfo info_;
};

// The pixel buffer and size of a frame the renderer can draw; none for any other frame.
std::optional<metal::FrameImage> frame_image_of(kp_types::frame::DecodedFrame& frame);

} // namespace kp_render
