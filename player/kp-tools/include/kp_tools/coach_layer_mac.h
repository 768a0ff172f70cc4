#pragma once
// The coach surface on the window's host layer: each scene becomes a tree of layers over the
// video (shape layers with a dark edge for inks, rings and pointer arrows; pills with text
// for name tags and edge markers), with the rasteriser's geometry and colours.

#include <memory>

#include <QuartzCore/CALayer.h>

#include "kp_tools/coach_view.h"

namespace kestrove_player::coach_layer_mac {

class LayerSurface final : public coach::CoachSurface {
public:
  // The root starts hidden and empty, on top of the host's sublayers.
  explicit LayerSurface(const std::shared_ptr<CALayer>& host);
  // Takes the marks off the window at once.
  ~LayerSurface() override;
  LayerSurface(const LayerSurface&) = delete;
  LayerSurface& operator=(const LayerSurface&) = delete;

  // Layers work in points: the pixel size is not needed.
  void show(const kp_coach::client::Scene& scene, std::uint32_t width, std::uint32_t height, double scale,
            double ui_scale) override;
  void show(const kp_coach::client::Scene& scene, double scale, double ui_scale);

  const std::shared_ptr<CALayer>& root() const { return root_; }

private:
  std::shared_ptr<CALayer> edged_shape(CGPathRef path, bool filled, std::uint32_t colour, double contents_scale,
                                       double line_width, double edge_width, double opacity) const;

  std::shared_ptr<CALayer> root_;
  CGImageRef chevron_; // white, its coverage as alpha; none when it could not be made
};

} // namespace kestrove_player::coach_layer_mac
