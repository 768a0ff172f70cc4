// The host cursor on a real window under a private X server: the X cursor over the window is
// the host's shape scaled and resampled (read back with XFixes), the arrow comes back, and
// the pointer moves to a point of the window.

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <Metal/macsim_gl_worker.h>
#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "cursor_messages.h"
#include "gl_test_window.h"
#include "kp_cursor/client.h"
#include "kp_cursor/cursor_win.h"
#include "kp_cursor/host_cursor.h"
#include "kp_cursor/scale.h"
#include "x_session.h"

namespace {

using namespace kp_cursor_tests;
using namespace std::chrono_literals;
using kestrove_player::cursor::Client;
using kestrove_player::input::CursorWin;

struct XCursor {
  int width = 0, height = 0, xhot = 0, yhot = 0;
  std::vector<std::uint32_t> argb;
};

XCursor x_cursor(Display* d) {
  XCursor out;
  XSync(d, False);
  if (XFixesCursorImage* img = XFixesGetCursorImage(d)) {
    out.width = img->width, out.height = img->height, out.xhot = img->xhot, out.yhot = img->yhot;
    for (int i = 0; i < img->width * img->height; ++i) out.argb.push_back(static_cast<std::uint32_t>(img->pixels[i]));
    XFree(img);
  }
  return out;
}

template <typename Pred> XCursor wait_cursor(Display* d, Pred pred) {
  XCursor c;
  for (int i = 0; i < 100; ++i) {
    c = x_cursor(d);
    if (pred(c)) break;
    std::this_thread::sleep_for(50ms);
  }
  return c;
}

// Premultiplied ARGB words of an RGBA image, as the X server keeps cursors.
std::vector<std::uint32_t> premultiplied(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const std::uint32_t a = rgba[i + 3];
    auto c = [&](std::uint8_t v) { return (std::uint32_t(v) * a + 127) / 255; };
    out.push_back(a << 24 | c(rgba[i]) << 16 | c(rgba[i + 1]) << 8 | c(rgba[i + 2]));
  }
  return out;
}

// A shape with something to resample: a gradient with a transparent left column and a
// half-transparent bottom row.
std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> p(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = &p[(std::size_t{y} * w + x) * 4];
      q[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      q[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      q[2] = 200;
      q[3] = x == 0 ? 0 : y == h - 1 ? 128 : 255;
    }
  return p;
}

class CursorWindow : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << x.error();
    x.use_as_default();
    std::string error;
    worker = macsim::mtl::shared_worker(&error);
    ASSERT_TRUE(worker) << error;
    display = XOpenDisplay(x.display().c_str());
    ASSERT_NE(display, nullptr);
    window.emplace(worker, "cursor test", 640, 480);
    ASSERT_NE(window->x11(), 0u);
    x.xdotool({"windowmove", "--sync", std::to_string(window->x11()), "100", "80"});
    x.xdotool({"mousemove", "--window", std::to_string(window->x11()), "320", "240"});
    window->pump();
  }
  void TearDown() override {
    window.reset();
    if (display) XCloseDisplay(display);
  }
  std::pair<int, int> pointer_in_window() {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    XQueryPointer(display, static_cast<::Window>(window->x11()), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {wx, wy};
  }

  tf::testsupport::x_session_t x{{.width = 1024, .height = 768}};
  std::shared_ptr<macsim::mtl::worker_t> worker;
  Display* display = nullptr;
  std::optional<GlTestWindow> window;
};

TEST_F(CursorWindow, TheXCursorIsTheHostShapeScaledAndTheArrowComesBack) {
  Client client;
  client.start(true, nullptr);
  client.set_client_draws(true);
  const auto pixels = gradient(40, 30);
  for (const auto& p : pieces(11, 40, 30, pixels, 10, 6)) client.receive(0x5640, p, 0);
  // Cursor scale 1.5 over a 1280 × 960 frame shown 640 × 480: 40 × 30 → 30 × 22.5 → 30 × 23.
  client.receive(0x5641, state(1, 0x5, 11, 0.5f, 0.5f, 1.5f), 0);

  kestrove_player::input::os_cursor::Os os;
  bool coach_icon = false;
  CursorWin win(*window, 1280, 960, {.pointer = nullptr, .coach_icon_set = &coach_icon, .coach = nullptr, .warped = {}}, os);
  const auto region = win.video_region();
  EXPECT_EQ(region.width, 640);
  EXPECT_EQ(region.height, 480);
  kestrove_player::host_cursor::HostCursor<std::shared_ptr<NSCursor>> host;
  const XCursor before = x_cursor(display);
  host.apply_cursor_over_video(win, client, 1280, true, false);
  ASSERT_TRUE(host.cursor_set());

  const auto expected = kestrove_player::cursor::scaled_shape(*client.presentation()->shape, 1.5, 0.5, 1);
  ASSERT_EQ(expected.width, 30u);
  ASSERT_EQ(expected.height, 23u);
  const XCursor shown = wait_cursor(display, [](const XCursor& c) { return c.width == 30; });
  ASSERT_EQ(shown.width, 30);
  ASSERT_EQ(shown.height, 23);
  EXPECT_EQ(shown.xhot, 8); // 10 × 30/40 = 7.5
  EXPECT_EQ(shown.yhot, 5); // 6 × 23/30 = 4.6
  const auto want = premultiplied(expected.pixels);
  ASSERT_EQ(shown.argb.size(), want.size());
  int off = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    for (int s = 0; s < 32; s += 8) {
      if (std::abs(int((shown.argb[i] >> s) & 0xFF) - int((want[i] >> s) & 0xFF)) > 1) {
        ++off;
        break;
      }
    }
  }
  EXPECT_EQ(off, 0) << "pixels differing from the resampled shape";

  // The arrow back.
  host.apply_cursor_over_video(win, client, 1280, false, false);
  EXPECT_FALSE(host.cursor_set());
  const XCursor arrow = wait_cursor(display, [](const XCursor& c) { return c.width != 30; });
  EXPECT_NE(arrow.width, 30);
  (void)before;
}

TEST_F(CursorWindow, ABigShapeAtAHighScaleIsHeldAt256Pixels) {
  Client client;
  client.start(true, nullptr);
  client.set_client_draws(true);
  for (const auto& p : pieces(12, 128, 128, gradient(128, 128))) client.receive(0x5640, p, 0);
  client.receive(0x5641, state(1, 0x5, 12, 0.5f, 0.5f, 4.0f), 0);
  kestrove_player::input::os_cursor::Os os;
  CursorWin win(*window, 640, 480, kestrove_player::input::CursorWinState{}, os);
  kestrove_player::host_cursor::HostCursor<std::shared_ptr<NSCursor>> host;
  host.apply_cursor_over_video(win, client, 640, true, false);
  const XCursor shown = wait_cursor(display, [](const XCursor& c) { return c.width == 256; });
  EXPECT_EQ(shown.width, 256);
  EXPECT_EQ(shown.height, 256);
}

TEST_F(CursorWindow, ThePointerMovesToAPointOfTheWindowUnlessScripted) {
  kestrove_player::input::os_cursor::Os os;
  std::vector<std::pair<double, double>> recorded;
  CursorWin win(*window, 640, 480, {.pointer = nullptr, .coach_icon_set = nullptr, .coach = nullptr, .warped = [&](double x, double y) { recorded.emplace_back(x, y); }}, os);
  window->pump();
  win.warp_mouse_in_window(100, 50);
  std::pair<int, int> at;
  for (int i = 0; i < 50; ++i) {
    at = pointer_in_window();
    if (at == std::pair{100, 50}) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(at, (std::pair{100, 50}));
  ASSERT_EQ(recorded.size(), 1u);

  ::setenv("KESTROVE_PLAYER_TEST_NO_WARP", "1", 1);
  win.warp_mouse_in_window(300, 300);
  ::unsetenv("KESTROVE_PLAYER_TEST_NO_WARP");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(pointer_in_window(), (std::pair{100, 50}));
  EXPECT_EQ(recorded.size(), 2u) << "the position is still recorded";
}

} // namespace
