#include "kp_tools/raster_surface.h"

#include "kp_coach/scene.h"

namespace kestrove_player::coach {

RasterSurface::RasterSurface(std::shared_ptr<CoachStream> stream, std::optional<kp_coach::text::FontText> text)
    : text_(std::move(text)), stream_(std::move(stream)) {}

void RasterSurface::show(const kp_coach::client::Scene& scene, std::uint32_t width, std::uint32_t height,
                         double scale, double ui_scale) {
  if (!stream_ || !stream_->overlay) return;
  const bool empty = scene.inks.empty() && scene.rings.empty() && scene.pointers.empty() && scene.tags.empty() &&
                     scene.edge_markers.empty();
  if (width == 0 || height == 0 || empty) {
    // The presenter is told once; it holds nothing of ours after that.
    if (shown_) {
      stream_->overlay(nullptr, 0, 0);
      shown_ = false;
    }
    return;
  }
  if (std::uint32_t(canvas_.width) != width || std::uint32_t(canvas_.height) != height) {
    canvas_.width = std::int32_t(width);
    canvas_.height = std::int32_t(height);
    canvas_.pixels.assign(std::size_t(width) * height, 0);
  }
  kp_coach::raster::paint(canvas_, scene, text_ ? &*text_ : nullptr, scale, ui_scale);
  bytes_.resize(canvas_.pixels.size() * 4);
  std::uint8_t* out = bytes_.data();
  for (const std::uint32_t p : canvas_.pixels) {
    *out++ = std::uint8_t(p);
    *out++ = std::uint8_t(p >> 8);
    *out++ = std::uint8_t(p >> 16);
    *out++ = std::uint8_t(p >> 24);
  }
  stream_->overlay(bytes_.data(), width, height);
  shown_ = true;
}

} // namespace kestrove_player::coach
