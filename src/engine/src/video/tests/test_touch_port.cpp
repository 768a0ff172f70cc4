// Touch ports: how a client's picture maps back onto the captured desktop area.
#include <gtest/gtest.h>

#include <optional>

#include "video/display.h"
#include "video/touch_port.h"
#include "video/video.h"

namespace {

class still_display_t : public platf::display_t {
public:
  platf::capture_e capture(const push_captured_image_cb_t&, const pull_free_image_cb_t&,
                           const std::atomic<bool>*) override {
    return platf::capture_e::error;
  }
  std::shared_ptr<platf::img_t> alloc_img() override { return nullptr; }
  int dummy_img(platf::img_t*) override { return -1; }
};

struct display_sizes_t {
  int offset_x, offset_y;
  int width, height;
  int logical_width, logical_height;
  int screen_width, screen_height;
};

still_display_t make_display(const display_sizes_t& s) {
  still_display_t d;
  d.offset_x = s.offset_x;
  d.offset_y = s.offset_y;
  d.width = s.width;
  d.height = s.height;
  d.logical_width = s.logical_width;
  d.logical_height = s.logical_height;
  d.screen_width = s.screen_width;
  d.screen_height = s.screen_height;
  d.env_x = -1280;
  d.env_y = 0;
  d.env_width = 3200;
  d.env_height = 1080;
  d.window_id = 77;
  return d;
}

video::config_t client(int width, int height) {
  video::config_t config{};
  config.width = width;
  config.height = height;
  return config;
}

struct port_case_t {
  const char* name;
  display_sizes_t display;
  int client_width, client_height;
  std::optional<platf::crop_rect_t> crop;
  float client_to_capture;
  float letterbox_x, letterbox_y;
  int origin_x, origin_y;
  int logical_width, logical_height;
  float pixels_per_point;
  int screen_width, screen_height;
};

TEST(touch_port, make_port_scales_letterboxes_and_crops) {
  const display_sizes_t full_hd{0, 0, 1920, 1080, 1920, 1080, 1920, 1080};
  const display_sizes_t retina{1920, 0, 2880, 1800, 1440, 900, 1440, 900};
  const port_case_t cases[] = {
      {"same aspect", full_hd, 1280, 720, std::nullopt, 1.5f, 0.0f, 0.0f, 0, 0, 1920, 1080, 1.0f,
       1920, 1080},
      {"taller client gets bars above and below", full_hd, 1280, 1024, std::nullopt, 1.5f, 0.0f,
       152.0f, 0, 0, 1920, 1080, 1.0f, 1920, 1080},
      {"crop shifts the origin and pillarboxes", full_hd, 1280, 720,
       platf::crop_rect_t{100, 50, 800, 600}, 1.0f / 1.2f, 160.0f, 0.0f, 100, 50, 800, 600, 1.0f,
       1920, 1080},
      {"no logical size",
       {0, 0, 1920, 1080, 0, 0, 1920, 1080},
       1920,
       1080,
       std::nullopt,
       1.0f,
       0.0f,
       0.0f,
       0,
       0,
       0,
       0,
       1.0f,
       0,
       0},
      {"retina display", retina, 1440, 900, std::nullopt, 2.0f, 0.0f, 0.0f, 1920, 0, 1440, 900,
       2.0f, 1440, 900},
      {"retina crop scales the logical size", retina, 1440, 900,
       platf::crop_rect_t{0, 0, 1440, 900}, 1.0f, 0.0f, 0.0f, 1920, 0, 720, 450, 2.0f, 1440, 900},
      {"display without size stays finite",
       {0, 0, 0, 0, 0, 0, 0, 0},
       1280,
       720,
       std::nullopt,
       1.0f,
       0.0f,
       0.0f,
       0,
       0,
       0,
       0,
       1.0f,
       0,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto display = make_display(c.display);
    const auto port = video::make_port(&display, client(c.client_width, c.client_height), c.crop);
    EXPECT_FLOAT_EQ(port.client_to_capture, c.client_to_capture);
    EXPECT_FLOAT_EQ(port.letterbox_x, c.letterbox_x);
    EXPECT_FLOAT_EQ(port.letterbox_y, c.letterbox_y);
    EXPECT_EQ(port.origin_x, c.origin_x);
    EXPECT_EQ(port.origin_y, c.origin_y);
    EXPECT_EQ(port.logical_width, c.logical_width);
    EXPECT_EQ(port.logical_height, c.logical_height);
    EXPECT_FLOAT_EQ(port.pixels_per_point, c.pixels_per_point);
    EXPECT_EQ(port.screen_width, c.screen_width);
    EXPECT_EQ(port.screen_height, c.screen_height);
    // Fields that never depend on the crop.
    EXPECT_EQ(port.client_width, c.client_width);
    EXPECT_EQ(port.client_height, c.client_height);
    EXPECT_EQ(port.display_origin_x, c.display.offset_x);
    EXPECT_EQ(port.display_origin_y, c.display.offset_y);
    EXPECT_EQ(port.display_width, c.display.width);
    EXPECT_EQ(port.display_height, c.display.height);
    EXPECT_EQ(port.desktop_x, -1280);
    EXPECT_EQ(port.desktop_width, 3200);
    EXPECT_EQ(port.window_id, 77u);
  }
}

TEST(touch_port, crop_port_matches_a_fresh_cropped_port_and_keeps_the_rest) {
  auto display = make_display({200, 100, 2880, 1800, 1440, 900, 1440, 900});
  const auto config = client(1280, 720);
  const platf::crop_rect_t crop{300, 40, 1000, 700};

  auto uncropped = video::make_port(&display, config);
  uncropped.client_width = 999; // crop_port leaves the client size alone
  const auto recropped =
      video::crop_port(uncropped, 200, 100, 2880, 1800, 1440, 900, 1280, 720, crop);
  const auto fresh = video::make_port(&display, config, crop);

  EXPECT_EQ(recropped.origin_x, fresh.origin_x);
  EXPECT_EQ(recropped.origin_y, fresh.origin_y);
  EXPECT_EQ(recropped.logical_width, fresh.logical_width);
  EXPECT_EQ(recropped.logical_height, fresh.logical_height);
  EXPECT_FLOAT_EQ(recropped.letterbox_x, fresh.letterbox_x);
  EXPECT_FLOAT_EQ(recropped.letterbox_y, fresh.letterbox_y);
  EXPECT_FLOAT_EQ(recropped.client_to_capture, fresh.client_to_capture);
  EXPECT_EQ(recropped.display_origin_x, 200);
  EXPECT_EQ(recropped.display_width, 2880);
  EXPECT_EQ(recropped.client_width, 999);
  EXPECT_FLOAT_EQ(recropped.pixels_per_point, uncropped.pixels_per_point);

  // Without a logical size the port's logical size is left as it was.
  const auto unscaled = video::crop_port(uncropped, 0, 0, 2880, 1800, 0, 0, 1280, 720, crop);
  EXPECT_EQ(unscaled.logical_width, uncropped.logical_width);
}

} // namespace
