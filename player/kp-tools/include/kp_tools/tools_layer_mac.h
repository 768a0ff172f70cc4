#pragma once
// The tools bar on the window's host layer: one layer per panel, its contents the panel
// painted once in software and its opacity the panel's fade. Panels that did not change keep
// their layer, so a frame in which only opacities move paints nothing.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <QuartzCore/CALayer.h>

#include "kp_coach/raster.h"
#include "kp_tools/tools_view.h"

namespace kestrove_player::tools_layer_mac {

// Above the coach marks' root and every other layer at the default z position.
inline constexpr double root_z = 50;

// The canvas as an image of its premultiplied pixels; none for an empty canvas or when the
// image cannot be made.
CGImageRef cg_image(const kp_coach::raster::Canvas& canvas);

class ToolsLayer final : public tools_view::ToolsSurface {
public:
  // The root fills the host and follows its size; without a host it stands alone.
  explicit ToolsLayer(const std::shared_ptr<CALayer>& host);
  // Takes the bar off the window at once.
  ~ToolsLayer() override;
  ToolsLayer(const ToolsLayer&) = delete;
  ToolsLayer& operator=(const ToolsLayer&) = delete;

  // Layers work in points: the pixel size is not needed.
  void show(const std::vector<kp_coach::tools::Panel>& panels, bool repaint, std::uint32_t width,
            std::uint32_t height, kp_coach::raster::TextRenderer* text, double scale) override;

  const std::shared_ptr<CALayer>& root() const { return root_; }
  // How many panels were painted since the surface was made.
  std::uint64_t painted() const { return painted_; }

private:
  std::shared_ptr<CALayer> panel_layer(const kp_coach::tools::Panel& panel, kp_coach::raster::TextRenderer* text,
                                       double scale);

  std::shared_ptr<CALayer> root_;
  std::vector<std::pair<kp_coach::tools::Panel, std::shared_ptr<CALayer>>> shown_;
  std::uint64_t painted_ = 0;
};

} // namespace kestrove_player::tools_layer_mac
