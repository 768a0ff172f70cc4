// Keeps the drawable geometry until the Metal layer stand-in is linked in.
#include "kp_window/video_layer.h"

namespace kestrove_player::window {

namespace {

class GeometryLayer final : public VideoLayer {
public:
  void set_contents_scale(double scale) override { scale_ = scale; }
  void set_drawable_size(std::uint32_t w, std::uint32_t h) override {
    width_ = w;
    height_ = h;
  }
  std::uint32_t drawable_width() const override { return width_; }
  std::uint32_t drawable_height() const override { return height_; }

private:
  double scale_ = 1.0;
  std::uint32_t width_ = 0, height_ = 0;
};

} // namespace

std::shared_ptr<VideoLayer> make_video_layer(void*) { return std::make_shared<GeometryLayer>(); }

} // namespace kestrove_player::window
