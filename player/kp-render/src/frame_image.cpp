#include "kp_render/frame_image.h"

#include "kp_decode/vt.h"

namespace kp_render {

std::optional<metal::FrameImage> frame_image_of(kp_types::frame::DecodedFrame& frame) {
  const std::any any = frame.as_any();
  if (auto* const* f = std::any_cast<PixelBufferFrame*>(&any); f != nullptr && *f != nullptr) {
    return metal::FrameImage{(*f)->buffer(), frame.info().width, frame.info().height};
  }
  // What the platform decoder produced.
  if (auto* const* f = std::any_cast<kp_decode::vt::VtFrame*>(&any); f != nullptr && *f != nullptr) {
    return metal::FrameImage{(*f)->image(), frame.info().width, frame.info().height};
  }
  return std::nullopt;
}

} // namespace kp_render
