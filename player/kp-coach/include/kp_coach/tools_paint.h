#pragma once
// Software painting of the tools bar's laid-out panels, and the text measure the layout uses,
// so that the sizes the layout picks and the text painted into them agree.

#include "kp_coach/raster.h"
#include "kp_coach/tools_frame.h"

#include <string>
#include <vector>

namespace kp_coach::tools_paint {

// Blends the panels' items over the canvas (it is not cleared). origin is the view point that
// lands on the canvas's top-left corner; scale is canvas pixels per view point (1 unless above
// 0). With use_panel_alpha each panel's alpha multiplies its items; text paints only with a
// renderer. Everything clips to the canvas.
void paint(raster::Canvas& canvas, const std::vector<tools::Panel>& panels, bool use_panel_alpha,
           raster::TextRenderer* text, double origin_x, double origin_y, double scale);

// Widths from the renderer that paints the labels, or a fixed estimate without one.
class TextMeasure : public tools::Measure {
public:
  TextMeasure(raster::TextRenderer* renderer, double scale)
      : renderer_(renderer), scale_(scale > 0 ? scale : 1) {}
  double text_width(const std::string& text, bool bold, double size) override;

private:
  raster::TextRenderer* renderer_;
  double scale_;
};

} // namespace kp_coach::tools_paint
