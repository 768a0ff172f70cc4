#include "video/touch_port.h"

#include <algorithm>

#include "video/display.h"
#include "video/video.h"

namespace video {
namespace {

struct fit_t {
  float letterbox_x;
  float letterbox_y;
  float client_to_capture;
};

// The picture of w x h scaled to fit the client area, centred.
fit_t fit(int client_width, int client_height, int w, int h) {
  // An empty picture (a display that reports no size yet) has no scale; keep the mapping
  // finite instead of spreading infinities and NaNs into input coordinates.
  if (w <= 0 || h <= 0 || client_width <= 0 || client_height <= 0) {
    return {0.0f, 0.0f, 1.0f};
  }
  const float scale = std::min(static_cast<float>(client_width) / static_cast<float>(w),
                               static_cast<float>(client_height) / static_cast<float>(h));
  return {
      (static_cast<float>(client_width) - static_cast<float>(w) * scale) / 2.0f,
      (static_cast<float>(client_height) - static_cast<float>(h) * scale) / 2.0f,
      1.0f / scale,
  };
}

// A logical length for a cropped part: logical * crop / pixels, 0 without pixels. 64-bit
// so that large displays cannot overflow the product.
int scaled_logical(int logical, int crop, int pixels) {
  if (pixels == 0) {
    return 0;
  }
  return static_cast<int>(static_cast<long long>(logical) * crop / pixels);
}

void apply_fit(input::touch_port_t& port, int client_width, int client_height, int w, int h) {
  const auto f = fit(client_width, client_height, w, h);
  port.letterbox_x = f.letterbox_x;
  port.letterbox_y = f.letterbox_y;
  port.client_to_capture = f.client_to_capture;
}

} // namespace

input::touch_port_t make_port(platf::display_t* display, const config_t& config) {
  return make_port(display, config, std::nullopt);
}

input::touch_port_t make_port(platf::display_t* display, const config_t& config,
                              const std::optional<platf::crop_rect_t>& crop) {
  input::touch_port_t port;
  port.origin_x = display->offset_x + (crop ? crop->x : 0);
  port.origin_y = display->offset_y + (crop ? crop->y : 0);
  port.client_width = config.width;
  port.client_height = config.height;
  port.logical_width = display->logical_width;
  port.logical_height = display->logical_height;
  if (crop && display->logical_width > 0 && display->logical_height > 0) {
    port.logical_width = scaled_logical(display->logical_width, crop->width, display->width);
    port.logical_height = scaled_logical(display->logical_height, crop->height, display->height);
  }
  port.desktop_x = display->env_x;
  port.desktop_y = display->env_y;
  port.desktop_width = display->env_width;
  port.desktop_height = display->env_height;

  const int w = crop ? crop->width : display->width;
  const int h = crop ? crop->height : display->height;
  apply_fit(port, config.width, config.height, w, h);

  const bool sized = display->logical_width > 0 && display->logical_height > 0 &&
                     display->screen_width > 0 && display->screen_height > 0;
  if (sized) {
    port.pixels_per_point =
        std::min(static_cast<float>(display->width) / static_cast<float>(display->logical_width),
                 static_cast<float>(display->height) / static_cast<float>(display->logical_height));
    port.screen_width = display->screen_width;
    port.screen_height = display->screen_height;
  } else {
    port.pixels_per_point = 1.0f;
    port.screen_width = 0;
    port.screen_height = 0;
  }
  port.display_origin_x = display->offset_x;
  port.display_origin_y = display->offset_y;
  port.display_width = display->width;
  port.display_height = display->height;
  port.window_id = display->window_id;
  return port;
}

input::touch_port_t crop_port(input::touch_port_t port, int origin_x, int origin_y,
                              int display_width, int display_height, int logical_width,
                              int logical_height, int client_width, int client_height,
                              const platf::crop_rect_t& crop) {
  port.origin_x = origin_x + crop.x;
  port.origin_y = origin_y + crop.y;
  port.display_origin_x = origin_x;
  port.display_origin_y = origin_y;
  port.display_width = display_width;
  port.display_height = display_height;
  if (logical_width > 0 && logical_height > 0) {
    port.logical_width = scaled_logical(logical_width, crop.width, display_width);
    port.logical_height = scaled_logical(logical_height, crop.height, display_height);
  }
  apply_fit(port, client_width, client_height, crop.width, crop.height);
  return port;
}

} // namespace video
