#pragma once
// The coach surface for a window without a layer to host: paints each scene into pixels in
// software and hands the image to the video presenter as an overlay.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kp_coach/raster.h"
#include "kp_coach/text.h"
#include "kp_tools/coach_view.h"

namespace kestrove_player::coach {

class RasterSurface final : public CoachSurface {
public:
  // Without text no tag or marker name is painted.
  RasterSurface(std::shared_ptr<CoachStream> stream, std::optional<kp_coach::text::FontText> text);

  void show(const kp_coach::client::Scene& scene, std::uint32_t width, std::uint32_t height, double scale,
            double ui_scale) override;

  bool shown() const { return shown_; }

private:
  kp_coach::raster::Canvas canvas_;
  std::vector<std::uint8_t> bytes_;
  std::optional<kp_coach::text::FontText> text_;
  std::shared_ptr<CoachStream> stream_;
  bool shown_ = false;
};

} // namespace kestrove_player::coach
