#pragma once
// Where the host's pointer is and what it looks like, for players that draw the pointer
// themselves instead of seeing it in the video.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace platf {

struct cursor_position_t {
  double x = 0.0; // global desktop coordinates, points
  double y = 0.0;
  bool visible = true;
  // Changes whenever the cursor's shape changes; 0 when the platform gives no seed.
  std::uint64_t shape_seed = 0;
};

struct cursor_image_t {
  std::int32_t width = 0; // pixels, at least 1
  std::int32_t height = 0;
  std::int32_t hot_x = 0;
  std::int32_t hot_y = 0;
  std::vector<std::uint8_t> pixels; // R, G, B, A (straight alpha), rows top to bottom
  double scale = 1.0;               // pixels per point
};

class cursor_source_t {
public:
  virtual ~cursor_source_t() = default;
  virtual std::optional<cursor_position_t> position() = 0;
  virtual std::optional<cursor_image_t> image() = 0;
};

std::unique_ptr<cursor_source_t> cursor_source();

namespace cursor {

// The picking and finishing steps of the cursor image, apart from the platform.

// A representation's pixel size (at most 128 a side is usable).
struct representation_t {
  std::int32_t pixel_width = 0;
  std::int32_t pixel_height = 0;
};

// Index of the representation whose scale (pixel width / picture width in points) is
// closest to the display scale; on a tie the larger scale wins, otherwise the first seen.
std::optional<std::size_t> pick_representation(const std::vector<representation_t>& reps,
                                               double picture_width, double display_scale);

struct geometry_t {
  double scale = 1.0;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::int32_t hot_x = 0;
  std::int32_t hot_y = 0;
};
// Size and hot spot at a scale (halves round away from zero, at least 1; hot spot rounded
// down). Without a representation the scale is min(128 / larger side, display scale).
geometry_t geometry(double picture_width, double picture_height, double hot_x, double hot_y,
                    std::optional<double> representation_scale, double display_scale);

// Undoes premultiplied alpha in place (R, G, B, A bytes).
void unpremultiply(std::vector<std::uint8_t>& rgba);

} // namespace cursor
} // namespace platf
