// The pointer's place (from an empty event), its shape seed (the window server's private
// seed, looked up by name) and its image at the display's scale, capped at 128 pixels.

#include "video/macos/cursor.h"

#include <CoreGraphics/CGEvent.h>
#include <CoreGraphics/CGWindowList.h>
#include <QuartzDisplayServices/QuartzDisplayServices.h>
#include <X11Support/X11Support.h>

#include <algorithm>
#include <cmath>
#include <dlfcn.h>

namespace platf {
namespace cursor {

std::optional<std::size_t> pick_representation(const std::vector<representation_t>& reps,
                                               double picture_width, double display_scale) {
  std::optional<std::size_t> best;
  double best_scale = 0.0;
  for (std::size_t i = 0; i < reps.size(); ++i) {
    const auto& rep = reps[i];
    if (rep.pixel_width < 1 || rep.pixel_width > 128 || rep.pixel_height < 1 ||
        rep.pixel_height > 128 || picture_width <= 0.0) {
      continue;
    }
    const double scale = rep.pixel_width / picture_width;
    const double distance = std::abs(scale - display_scale);
    const double best_distance = std::abs(best_scale - display_scale);
    if (!best || distance < best_distance || (distance == best_distance && scale > best_scale)) {
      best = i;
      best_scale = scale;
    }
  }
  return best;
}

geometry_t geometry(double picture_width, double picture_height, double hot_x, double hot_y,
                    std::optional<double> representation_scale, double display_scale) {
  geometry_t result;
  result.scale = representation_scale
                     ? *representation_scale
                     : std::min(128.0 / std::max(picture_width, picture_height), display_scale);
  result.width = std::max<std::int32_t>(
      1, static_cast<std::int32_t>(std::lround(result.scale * picture_width)));
  result.height = std::max<std::int32_t>(
      1, static_cast<std::int32_t>(std::lround(result.scale * picture_height)));
  result.hot_x = static_cast<std::int32_t>(std::floor(hot_x * result.scale));
  result.hot_y = static_cast<std::int32_t>(std::floor(hot_y * result.scale));
  return result;
}

void unpremultiply(std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned alpha = rgba[i + 3];
    if (alpha == 0 || alpha == 255) {
      continue;
    }
    for (std::size_t c = 0; c < 3; ++c) {
      rgba[i + c] =
          static_cast<std::uint8_t>(std::min(255U, (rgba[i + c] * 255U + alpha / 2) / alpha));
    }
  }
}

} // namespace cursor

namespace {

using seed_fn_t = std::uint32_t (*)();

// Pixels per point of the display under the point (the main display when none).
double display_scale_at(double x, double y) {
  CGDirectDisplayID display = kCGNullDirectDisplay;
  std::uint32_t count = 0;
  if (CGGetDisplaysWithPoint(CGPoint{x, y}, 1, &display, &count) != 0 || count == 0) {
    std::uint32_t active = 0;
    if (CGGetActiveDisplayList(1, &display, &active) != 0 || active == 0) {
      return 1.0;
    }
  }
  CGDisplayModeRef mode = CGDisplayCopyDisplayMode(display);
  if (mode == nullptr) {
    return 1.0;
  }
  const auto pixels = CGDisplayModeGetPixelWidth(mode);
  const auto points = CGDisplayModeGetWidth(mode);
  CGDisplayModeRelease(mode);
  return pixels != 0 && points != 0 ? static_cast<double>(pixels) / static_cast<double>(points)
                                    : 1.0;
}

class mac_cursor_source_t final : public cursor_source_t {
public:
  mac_cursor_source_t()
      : seed_fn{reinterpret_cast<seed_fn_t>(dlsym(RTLD_DEFAULT, "CGSCurrentCursorSeed"))} {}

  std::optional<cursor_position_t> position() override {
    CGEventRef event = CGEventCreate(nullptr);
    if (event == nullptr) {
      return std::nullopt;
    }
    const CGPoint location = CGEventGetLocation(event);
    CFRelease(event);
    cursor_position_t result;
    result.x = location.x;
    result.y = location.y;
    result.visible = true;
    result.shape_seed = seed_fn != nullptr ? static_cast<std::uint64_t>(seed_fn()) + 1 : 0;
    last_x = location.x;
    last_y = location.y;
    return result;
  }

  std::optional<cursor_image_t> image() override {
    // The system cursor's picture: on this desktop one image whose size in points equals
    // its size in pixels.
    if (!connection || connection->broken()) {
      connection = macsim::x11::connection_t::open();
    }
    if (!connection) {
      return std::nullopt;
    }
    const auto picture = macsim::x11::cursor_image(connection->get());
    if (!picture || picture->width <= 0 || picture->height <= 0) {
      return std::nullopt;
    }
    const double display_scale = display_scale_at(last_x, last_y);
    const std::vector<cursor::representation_t> reps{{picture->width, picture->height}};
    const auto chosen = cursor::pick_representation(reps, picture->width, display_scale);
    const auto shape = cursor::geometry(
        picture->width, picture->height, picture->hot_x, picture->hot_y,
        chosen
            ? std::optional<double>{static_cast<double>(reps[*chosen].pixel_width) / picture->width}
            : std::nullopt,
        display_scale);

    // Draw the premultiplied picture into the target size (nearest sample), as R, G, B, A.
    cursor_image_t result;
    result.width = shape.width;
    result.height = shape.height;
    result.hot_x = shape.hot_x;
    result.hot_y = shape.hot_y;
    result.scale = shape.scale;
    result.pixels.assign(static_cast<std::size_t>(shape.width) * shape.height * 4, 0);
    for (std::int32_t y = 0; y < shape.height; ++y) {
      const auto sy = std::min(picture->height - 1,
                               static_cast<std::int32_t>(y * picture->height / shape.height));
      for (std::int32_t x = 0; x < shape.width; ++x) {
        const auto sx = std::min(picture->width - 1,
                                 static_cast<std::int32_t>(x * picture->width / shape.width));
        const std::uint32_t argb =
            picture->argb[static_cast<std::size_t>(sy) * picture->width + sx];
        auto* out = &result.pixels[(static_cast<std::size_t>(y) * shape.width + x) * 4];
        out[0] = static_cast<std::uint8_t>(argb >> 16);
        out[1] = static_cast<std::uint8_t>(argb >> 8);
        out[2] = static_cast<std::uint8_t>(argb);
        out[3] = static_cast<std::uint8_t>(argb >> 24);
      }
    }
    cursor::unpremultiply(result.pixels);
    return result;
  }

private:
  seed_fn_t seed_fn;
  double last_x = 0.0;
  double last_y = 0.0;
  std::unique_ptr<macsim::x11::connection_t> connection;
};

} // namespace

std::unique_ptr<cursor_source_t> cursor_source() {
  return std::make_unique<mac_cursor_source_t>();
}

} // namespace platf
