#pragma once
// The layer painter's insides, shared by its files: the click-through view over the window's
// content and the surface that rebuilds the view's layers from each scene.

#include "coachsurface.h"

#include <AppKit/NSAttributedString.h>
#include <AppKit/NSView.h>
#include <AppKit/NSWindow.h>
#include <CoreGraphics/CGImage.h>
#include <CoreGraphics/CGPath.h>
#include <QuartzCore/CALayer.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

// Laid over the stream: y grows downwards as in the scene, and every click and key goes to
// the views below.
class TallowfenCoachView : public NSView {
public:
  using NSView::NSView;
  bool isFlipped() const override { return true; }
  bool hitTest(NSPoint) const override { return false; }
  bool acceptsFirstResponder() const override { return false; }
};

namespace CoachLayer {

// An opaque colour of 0xRRGGBB at an alpha.
CGColorRef srgb(std::uint32_t rgb, double alpha);

// A text layer sized to its text; width and height are the text's size rounded up.
struct Text {
  std::shared_ptr<CATextLayer> layer;
  double width = 0.0;
  double height = 0.0;
};
Text makeText(const std::string& text, bool bold, std::uint32_t rgb, bool mono, double size, double alpha,
              double contentsScale);

// A stroked or filled path over a dark halo, as one group at the alpha.
std::shared_ptr<CALayer> makeShape(const CGPathRef& path, bool filled, std::uint32_t rgb, double lineWidth,
                                   double outline, double alpha, double contentsScale);

using Glyphs = std::array<CGImageRef, 49>;
// The glyphs as white images whose alpha is the glyph's coverage (null where one failed).
Glyphs makeGlyphs();

// Appends the layers of the scene to root, back to front.
void buildScene(CALayer& root, const Coach::Scene& scene, double b, double scale, const Glyphs& glyphs);

} // namespace CoachLayer

class LayerSurface final : public CoachSurface {
public:
  LayerSurface(std::shared_ptr<NSWindow> window, std::shared_ptr<TallowfenCoachView> view, CoachLayer::Glyphs glyphs)
      : m_window(std::move(window)), m_view(std::move(view)), m_glyphs(std::move(glyphs)) {}
  ~LayerSurface() override;
  void show(const Coach::Scene& scene, const Ui::Rect& window, double pixelRatio, double uiScale) override;

private:
  std::shared_ptr<NSWindow> m_window;
  std::shared_ptr<TallowfenCoachView> m_view;
  CoachLayer::Glyphs m_glyphs;
  double m_scale = 1.0;
};
