#pragma once
// The native painter of the coach scene: a click-through layer laid over the stream window's
// content, rebuilt from each scene so the marks stay sharp at any pixel density and move
// without waiting for a video frame. The software rasteriser stays the fallback painter.

#include "coachmodel.h"
#include "ui.h"

#include <memory>
#include <string>

class CoachSurface {
public:
  virtual ~CoachSurface() = default;
  // Paints the scene. window is (0, 0, width, height) of the window in points; pixelRatio is
  // pixels per point and uiScale the tools' own scale (0 or below count as 1).
  virtual void show(const Coach::Scene& scene, const Ui::Rect& window, double pixelRatio,
                    double uiScale) = 0;
};

// A layer painter over the content view of a native window; none for a null window or one
// without a content view.
std::unique_ptr<CoachSurface> createCoachLayerSurface(void* nsWindow);

// The width in points, rounded up, of one line of text at a size (semibold when bold, in the
// monospaced face when mono), exactly as the layer painter's text layers measure it.
double coachTextWidth(const std::string& text, double size, bool bold, bool mono);

// Whether the desktop's current appearance is light.
bool coachSystemPrefersLight();
