#pragma once
// The layer the presenter draws into, made on the window's content. The Metal layer of the
// picture modules takes this place once they are linked in; until then the layer only keeps
// the geometry the window gives it.

#include <cstdint>
#include <memory>

namespace kestrove_player::window {

class VideoLayer {
public:
  virtual ~VideoLayer() = default;
  virtual void set_contents_scale(double scale) = 0;
  virtual void set_drawable_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual std::uint32_t drawable_width() const = 0;
  virtual std::uint32_t drawable_height() const = 0;
};

// native_window: the shell window's platform handle.
std::shared_ptr<VideoLayer> make_video_layer(void* native_window);

} // namespace kestrove_player::window
