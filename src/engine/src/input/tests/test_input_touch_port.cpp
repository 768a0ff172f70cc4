// Touch-port arithmetic: stream points to host points and back, clamping into the streamed
// area, confined targets and the cursor target.
#include <gtest/gtest.h>

#include "input/input_touch_port.h"

namespace {

// 1920x1080 stream showing a 1920x1200 capture: pillarboxed by 96 on each side.
input::touch_port_t letterboxed() {
  input::touch_port_t port;
  port.client_width = 1920;
  port.client_height = 1080;
  port.logical_width = 960;
  port.logical_height = 600;
  port.desktop_width = 960;
  port.desktop_height = 600;
  port.letterbox_x = 96.0f;
  port.client_to_capture = 1200.0f / 1080.0f;
  port.pixels_per_point = 2.0f;
  port.display_width = 1920;
  port.display_height = 1200;
  return port;
}

TEST(input_touch_port, frame_points_map_to_host_points_and_back) {
  const auto port = letterboxed();
  struct row_t {
    input::point_f_t stream;
    input::point_f_t host;
  };
  for (const auto& row : {row_t{{96, 540}, {0, 300}}, row_t{{0, 540}, {0, 300}},
                          row_t{{1920, 0}, {960, 0}}, row_t{{-5, 2000}, {0, 600}}}) {
    const auto host = input::frame_to_touchport(port, row.stream, {1920, 1080});
    EXPECT_NEAR(host.first, row.host.first, 1e-3) << row.stream.first;
    EXPECT_NEAR(host.second, row.host.second, 1e-3) << row.stream.second;
  }
  const auto back = input::touchport_to_frame(port, 0, 300);
  EXPECT_NEAR(back.first, 96.0, 1e-3);
  EXPECT_NEAR(back.second, 540.0, 1e-3);
}

TEST(input_touch_port, clamping_keeps_points_inside_the_streamed_area) {
  auto port = letterboxed();
  auto p = input::clamp_to_target_pixel_bounds(port, {5000, -3});
  EXPECT_NEAR(p.first, 959.0f, 1e-3); // (1920 - 192) * 1.111 / 2 = 960 points, last is 959
  EXPECT_EQ(p.second, 0.0f);
  port.pixels_per_point = 0.0f;
  p = input::clamp_to_target_pixel_bounds(port, {5000, -3});
  EXPECT_EQ(p, (input::point_f_t{5000, -3}));
}

TEST(input_touch_port, confined_targets_respect_strictness_and_bounds) {
  input::touch_port_t port;
  port.client_width = 100;
  port.client_height = 100;
  port.desktop_width = 100;
  port.desktop_height = 100;
  const platf::crop_rect_t bounds{0, 0, 100, 100};
  EXPECT_FALSE(input::confined_absolute_target(port, 0, bounds, {100, 50}, {100, 100}, true));
  const auto loose = input::confined_absolute_target(port, 0, bounds, {100, 50}, {100, 100}, false);
  ASSERT_TRUE(loose);
  EXPECT_EQ(*loose, (guest_input_policy::point_t{99, 50}));
  // Just outside the live bounds.
  EXPECT_FALSE(
      input::confined_absolute_target(port, 0, {0, 0, 99, 100}, {99.5f, 50}, {100, 100}, false));
}

TEST(input_touch_port, cursor_target_leans_into_the_point) {
  input::touch_port_t port;
  port.desktop_x = -1440;
  port.desktop_width = 3360;
  port.desktop_height = 1080;
  const auto [platform, position] = input::cursor_target(port, {0, 0});
  EXPECT_NEAR(position.first, -1439.624f, 1e-3);
  EXPECT_EQ(platform.origin_x, -1440);
  EXPECT_EQ(platform.target_width, 0);
  EXPECT_EQ(platform.width, 3360);
}

TEST(input_touch_port, platform_port_prefers_the_roam_size) {
  auto port = letterboxed();
  port.screen_width = 2000;
  port.screen_height = 1000;
  const auto platform = input::platform_touch_port(port);
  EXPECT_EQ(platform.width, 2000);
  EXPECT_EQ(platform.target_width, 960);
  port.screen_height = 0;
  EXPECT_EQ(input::platform_touch_port(port).width, 960);
}

} // namespace
