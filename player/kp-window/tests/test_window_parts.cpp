// The video surface's waits and posts, and the streaming activity against a private X server.

#include <gtest/gtest.h>

#include <thread>

#include "kp_window/activity.h"
#include "kp_window/video_surface.h"
#include "x_session.h"

// After the player's headers: Xlib defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
// Nor may it rename the player's Status or the tools' None target in the files compiled after
// this one in a batch.
#undef Status
#undef None

using namespace std::chrono_literals;
using namespace kestrove_player;

TEST(VideoSurface, WaitsEndOnTimeOutValuesOrFailure) {
  auto surface = window::VideoSurface::create();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(surface->screen(100ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

  std::thread failer([&] {
    std::this_thread::sleep_for(50ms);
    surface->mark_failed();
  });
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(surface->target(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  failer.join();

  auto ready = window::VideoSurface::create();
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    ready->with_state([](window::VideoSurface::State& s) { s.screen = window::Screen{60, 800, 600, 1920, 1080}; });
  });
  const auto screen = ready->screen(10s);
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->inner_width, 800u);
  writer.join();

  // Without an event loop posts are dropped and stop_input returns at once.
  EXPECT_FALSE(ready->post(window::ui_event::Exit{0}));
  const auto t = std::chrono::steady_clock::now();
  ready->stop_input(5s);
  EXPECT_LT(std::chrono::steady_clock::now() - t, 1s);

  int resized = 0;
  ready->set_listener([&](const window::SurfaceChange& c) { resized += c.kind == window::SurfaceChange::resized ? int(c.width) : 0; });
  ready->changed({window::SurfaceChange::resized, 640, 480});
  ready->set_listener(std::nullopt);
  ready->changed({window::SurfaceChange::resized, 1, 1});
  EXPECT_EQ(resized, 640);
}

namespace {
int saver_state(Display* d) {
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  XScreenSaverQueryInfo(d, DefaultRootWindow(d), info);
  const int state = info->state;
  XFree(info);
  return state;
}
} // namespace

TEST(StreamingActivity, KeepsTheScreenSaverOffUntilItEnds) {
  tf::testsupport::x_session_t x{{.window_manager = false}};
  ASSERT_TRUE(x.ok()) << x.error();
  x.use_as_default();
  ASSERT_EQ(x.run({"xset", "s", "1", "0"}).status, 0);
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  {
    auto activity = media::mac::Activity::begin();
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(saver_state(d), ScreenSaverOff);
  }
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(saver_state(d), ScreenSaverOn);
  XCloseDisplay(d);
}
