// Which windows may be offered, which is in front or under a point, and the geometry
// helpers, over window lists made up here.
#include <gtest/gtest.h>

#include "video/macos/window_list.h"

namespace {

namespace mw = platf::macos_window;

mw::window_info_t window(std::uint32_t id, double x, double y, double w, double h) {
  mw::window_info_t info;
  info.id = id;
  info.bounds = {x, y, w, h};
  info.title = "Editor";
  info.pid = 200;
  info.on_screen = true;
  return info;
}

TEST(window_policy, shareable_windows) {
  constexpr std::int32_t own_pid = 100;
  struct case_t {
    const char* name;
    void (*change)(mw::window_info_t&);
    bool shareable;
  } cases[] = {
      {"a 40 x 40 window with a title", [](mw::window_info_t&) {}, true},
      {"39 points wide", [](mw::window_info_t& w) { w.bounds.width = 39.0; }, false},
      {"39.9 points high", [](mw::window_info_t& w) { w.bounds.height = 39.9; }, false},
      {"no title", [](mw::window_info_t& w) { w.title.clear(); }, false},
      {"our own window", [](mw::window_info_t& w) { w.pid = own_pid; }, false},
      {"window number 0", [](mw::window_info_t& w) { w.id = 0; }, false},
      {"alpha 0", [](mw::window_info_t& w) { w.alpha = 0.0; }, false},
      {"a floating layer", [](mw::window_info_t& w) { w.layer = 3; }, false},
      {"off screen still counts", [](mw::window_info_t& w) { w.on_screen = false; }, true},
      {"the classic player", [](mw::window_info_t& w) { w.exe = "Tallowfen Player"; }, false},
      {"the Dock", [](mw::window_info_t& w) { w.bundle_id = "com.apple.dock"; }, false},
      {"a product bundle", [](mw::window_info_t& w) { w.bundle_id = "dev.tallowfen.player"; },
       false},
      {"case matters", [](mw::window_info_t& w) { w.bundle_id = "com.apple.Dock"; }, true},
      {"a prefix alone is not a product bundle",
       [](mw::window_info_t& w) { w.bundle_id = "dev.tallowfen"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = window(7, 0, 0, 40, 40);
    c.change(info);
    EXPECT_EQ(mw::is_shareable(info, own_pid), c.shareable);
  }

  for (const char* exe : {"tallowfen-engine", "tallowfen-link-client", "tallowfen-app", "Tallowfen",
                          "Tallowfen Player", "Window Server"}) {
    EXPECT_TRUE(mw::is_hidden_app("", exe)) << exe;
  }
  for (const char* bundle :
       {"com.apple.dock", "com.apple.WindowManager", "com.apple.controlcenter",
        "com.apple.notificationcenterui", "com.apple.systemuiserver", "com.apple.Spotlight",
        "com.apple.loginwindow", "com.apple.screencaptureui", "com.apple.wallpaper.agent",
        "dev.tallowfen.desktop"}) {
    EXPECT_TRUE(mw::is_hidden_app(bundle, "")) << bundle;
  }
  EXPECT_FALSE(mw::is_hidden_app("org.example.editor", "tallowfen-player"));
}

TEST(window_policy, front_and_hit_windows_skip_invisible_ones) {
  auto ghost = window(1, 0, 0, 500, 500);
  ghost.alpha = 0.0;
  auto tooltip = window(2, 10, 10, 30, 20);
  auto panel = window(3, 0, 0, 300, 300);
  panel.layer = 3;
  auto untitled = window(4, 0, 0, 200, 200);
  untitled.title.clear();
  const auto below = window(5, 0, 0, 800, 600);
  const std::vector<mw::window_info_t> list{ghost, tooltip, panel, untitled, below};

  // Front window: the first normal, visible, large-enough one; titles do not matter.
  const auto front = mw::front_window(list);
  ASSERT_TRUE(front);
  EXPECT_EQ(front->id, 4u);
  EXPECT_FALSE(mw::front_window({ghost, tooltip, panel}));

  // Hits ignore alpha 0 but not layers or sizes; edges are half-open.
  EXPECT_EQ(mw::hit_window(list, 15, 15), 2u);
  EXPECT_EQ(mw::hit_window(list, 100, 100), 3u);
  EXPECT_EQ(mw::hit_window(list, 799.9, 10), 5u);
  EXPECT_FALSE(mw::hit_window(list, 800, 10));
  EXPECT_FALSE(mw::hit_window({ghost}, 1, 1));
}

TEST(window_policy, geometry_helpers) {
  struct even_case_t {
    double points, scale;
    std::int32_t pixels;
  } evens[] = {
      {101, 2, 202}, {50.5, 1, 50}, {0.4, 1, 2},  {99, 1, 98},     {100, 1.5, 150},
      {-3, 1, 2},    {0, 2, 2},     {1.25, 2, 2}, {1920, 1, 1920},
  };
  for (const auto& c : evens) {
    EXPECT_EQ(mw::even_pixels(c.points, c.scale), c.pixels) << c.points << " x " << c.scale;
  }

  // Halves round away from zero; the desktop's corner becomes 0, 0.
  EXPECT_EQ(mw::to_virtual({2000, 10.5, 300.5, 99.4}, {0, 0, 3840, 1080}),
            (platf::crop_rect_t{2000, 11, 301, 99}));
  EXPECT_EQ(mw::to_virtual({2000, 0, 10, 10}, {-1280, 0, 4480, 1080}),
            (platf::crop_rect_t{3280, 0, 10, 10}));
  EXPECT_EQ(mw::to_virtual({-10.5, -0.5, 1, 1}, {0, 0, 1, 1}), (platf::crop_rect_t{-11, -1, 1, 1}));
}

} // namespace
