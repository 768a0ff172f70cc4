#include "kp_tools/tools_layer_mac.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <CoreGraphics/CGBitmapContext.h>
#include <QuartzCore/CATransaction.h>

#include "kp_coach/tools_paint.h"

#include "host_fit.h"

namespace kestrove_player::tools_layer_mac {

namespace tools = kp_coach::tools;

namespace {

// The canvas's 0xAARRGGBB words are blue, green, red, alpha in memory.
constexpr std::uint32_t canvas_layout = std::uint32_t(kCGImageAlphaPremultipliedFirst) | kCGBitmapByteOrder32Little;

std::int32_t pixels(double scale, double points) {
  const double n = std::ceil(scale * points);
  return n > 0 ? std::int32_t(std::min(n, double(1 << 16))) : 0;
}

} // namespace

CGImageRef cg_image(const kp_coach::raster::Canvas& canvas) {
  if (canvas.width <= 0 || canvas.height <= 0 ||
      canvas.pixels.size() < std::size_t(canvas.width) * std::size_t(canvas.height))
    return nullptr;
  CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
  if (space == nullptr) return nullptr;
  const auto w = std::size_t(canvas.width), h = std::size_t(canvas.height);
  CGContextRef context = CGBitmapContextCreate(nullptr, w, h, 8, 4 * w, space, canvas_layout);
  CGImageRef image = nullptr;
  if (context) {
    if (auto* data = static_cast<std::uint8_t*>(CGBitmapContextGetData(context))) {
      for (std::size_t y = 0; y < h; ++y)
        std::memcpy(data + y * context->bytes_per_row(), canvas.pixels.data() + y * w, 4 * w);
      image = CGBitmapContextCreateImage(context);
    }
    CGContextRelease(context);
  }
  CGColorSpaceRelease(space);
  return image;
}

ToolsLayer::ToolsLayer(const std::shared_ptr<CALayer>& host) : root_(CALayer::layer()) {
  CATransaction::begin();
  CATransaction::setDisableActions(true);
  if (host) root_->setFrame(host->bounds());
  root_->setAutoresizingMask(kCALayerWidthSizable | kCALayerHeightSizable);
  root_->setZPosition(root_z);
  if (host) host->addSublayer(root_);
  CATransaction::commit();
}

ToolsLayer::~ToolsLayer() {
  CATransaction::begin();
  CATransaction::setDisableActions(true);
  root_->removeFromSuperlayer();
  CATransaction::commit();
}

std::shared_ptr<CALayer> ToolsLayer::panel_layer(const tools::Panel& panel, kp_coach::raster::TextRenderer* text,
                                                 double scale) {
  auto layer = CALayer::layer();
  layer->setFrame({{panel.x, panel.y}, {panel.w, panel.h}});
  layer->setContentsScale(scale);
  kp_coach::raster::Canvas canvas;
  canvas.width = pixels(scale, panel.w);
  canvas.height = pixels(scale, panel.h);
  canvas.pixels.assign(std::size_t(canvas.width) * std::size_t(canvas.height), 0);
  if (!canvas.pixels.empty()) {
    // Painted at full strength: the layer's opacity carries the fade.
    kp_coach::tools_paint::paint(canvas, {panel}, false, text, panel.x, panel.y, scale);
    ++painted_;
  }
  if (auto image = cg_image(canvas)) layer->setContents(std::move(image));
  layer->setOpacity(float(panel.alpha));
  return layer;
}

void ToolsLayer::show(const std::vector<tools::Panel>& panels, bool repaint, std::uint32_t, std::uint32_t,
                      kp_coach::raster::TextRenderer* text, double scale) {
  const double s = scale > 0 ? scale : 1.0;
  CATransaction::begin();
  CATransaction::setDisableActions(true);
  fit_to_host(*root_);
  if (repaint || panels.size() != shown_.size()) {
    auto old = std::move(shown_);
    shown_.clear();
    for (const auto& panel : panels) {
      std::shared_ptr<CALayer> layer;
      for (std::size_t i = 0; i < old.size(); ++i) {
        if (!tools_view::same_look(old[i].first, panel)) continue;
        layer = std::move(old[i].second);
        old[i] = std::move(old.back());
        old.pop_back();
        layer->setOpacity(float(panel.alpha));
        break;
      }
      if (!layer) layer = panel_layer(panel, text, s);
      shown_.emplace_back(panel, std::move(layer));
    }
    for (auto& [panel, layer] : old) layer->removeFromSuperlayer();
    // Again in panel order, so that the last panel is on top.
    for (auto& [panel, layer] : shown_) {
      layer->removeFromSuperlayer();
      root_->addSublayer(layer);
    }
  } else {
    for (std::size_t i = 0; i < panels.size(); ++i) {
      shown_[i].second->setOpacity(float(panels[i].alpha));
      shown_[i].first.alpha = panels[i].alpha;
    }
  }
  CATransaction::commit();
}

} // namespace kestrove_player::tools_layer_mac
