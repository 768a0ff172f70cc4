#include "kp_window/video_layer.h"

#include <QuartzCore/QuartzCore.h>

namespace kestrove_player::window {

std::shared_ptr<CAMetalLayer> make_video_layer(void* native_window, double scale, std::uint32_t width,
                                               std::uint32_t height) {
  auto layer = CAMetalLayer::layer();
  layer->setContentsScale(scale);
  layer->setDrawableSize({static_cast<double>(width), static_cast<double>(height)});
  // On the Mac the layer joins the content view's layers and resizes with them; the stand-in's
  // layer always fills its window.
  if (!layer->macsim_showInWindow(native_window)) return nullptr;
  return layer;
}

std::shared_ptr<CALayer> make_host_layer(const std::shared_ptr<CAMetalLayer>& video, double width, double height) {
  if (!video) return nullptr;
  auto host = CALayer::layer();
  host->setFrame({{0, 0}, {width, height}});
  host->setGeometryFlipped(true);
  video->macsim_setHostLayer(host);
  return host;
}

} // namespace kestrove_player::window
