#pragma once
// One frame of plain video colour on a stream layer, presented and waited for: what the window
// cases look for (0xcc3300) around and under whatever the window draws over the video.

#include <QuartzCore/QuartzCore.h>

#include <memory>

namespace kp_window_tests {

// The presented drawable, or none when the layer gave none.
inline auto present_video_frame(const std::shared_ptr<CAMetalLayer>& layer) {
  auto device = MTLCreateSystemDefaultDevice();
  layer->setDevice(device);
  auto drawable = layer->nextDrawable();
  if (!drawable) return drawable;
  auto buffer = device->newCommandQueue()->commandBuffer();
  MTLRenderPassDescriptor pass;
  pass.colorAttachments[0].texture = drawable->texture();
  pass.colorAttachments[0].loadAction = MTLLoadAction::Clear;
  pass.colorAttachments[0].clearColor = {0.8, 0.2, 0.0, 1};
  buffer->renderCommandEncoderWithDescriptor(pass)->endEncoding();
  buffer->presentDrawable(drawable);
  buffer->commit();
  buffer->waitUntilCompleted();
  return drawable;
}

} // namespace kp_window_tests
