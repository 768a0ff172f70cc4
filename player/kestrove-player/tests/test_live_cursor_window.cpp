// The host cursor from the connection to the window: shape pieces and states fed in where the
// connection hands extension messages to the listener, applied to a real window under a
// private X server, and the window's X cursor read back with XFixes.

#include <gtest/gtest.h>

#include <Metal/macsim_gl_worker.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <thread>

#include "kp_cursor/cursor_win.h"
#include "gl_test_window.h"
#include "kp_window/cursor_port.h"
#include "live_listener.h"
#include "x_session.h"

// Last: Xlib's macros (Status, None) would clash with the player's names.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

using namespace kestrove_player;
using namespace std::chrono_literals;

namespace {

std::vector<std::uint8_t> piece(std::uint16_t index, std::uint16_t count, std::uint32_t id, std::uint16_t side,
                                const std::vector<std::uint8_t>& pixels) {
  std::vector<std::uint8_t> m(20, 0);
  m[0] = 1;
  std::memcpy(&m[2], &index, 2);
  std::memcpy(&m[4], &count, 2);
  std::memcpy(&m[8], &id, 4);
  std::memcpy(&m[12], &side, 2);
  std::memcpy(&m[14], &side, 2);
  const std::uint16_t hot = 64;
  std::memcpy(&m[16], &hot, 2);
  std::memcpy(&m[18], &hot, 2);
  const std::size_t begin = std::size_t{index} * 480;
  const std::size_t end = std::min(pixels.size(), begin + 480);
  m.insert(m.end(), pixels.begin() + static_cast<std::ptrdiff_t>(begin), pixels.begin() + static_cast<std::ptrdiff_t>(end));
  return m;
}

std::vector<std::uint8_t> state(std::uint16_t seq, std::uint32_t shape, float scale) {
  std::vector<std::uint8_t> m(32, 0);
  m[0] = 1;
  m[1] = 0x5;
  std::memcpy(&m[2], &seq, 2);
  std::memcpy(&m[4], &shape, 4);
  const float half = 0.5f;
  std::memcpy(&m[8], &half, 4);
  std::memcpy(&m[12], &half, 4);
  std::memcpy(&m[16], &scale, 4);
  return m;
}

} // namespace

TEST(LiveCursorWindow, A128PixelShapeIn137PiecesBecomesTheWindowsXCursor) {
  tf::testsupport::x_session_t x{{.width = 1024, .height = 768}};
  ASSERT_TRUE(x.ok()) << x.error();
  x.use_as_default();
  std::string error;
  auto worker = macsim::mtl::shared_worker(&error);
  ASSERT_TRUE(worker) << error;
  Display* display = XOpenDisplay(x.display().c_str());
  ASSERT_NE(display, nullptr);
  {
    kp_cursor_tests::GlTestWindow window(worker, "live cursor", 800, 450);
    x.xdotool({"mousemove", "--window", std::to_string(window.x11()), "400", "225"});

    auto [sender, receiver] = channel::make<session::Input>();
    auto cursor = std::make_shared<cursor::Client>();
    std::vector<std::uint16_t> sent;
    cursor->set_client_draws(true);
    cursor->start(true, [&](std::uint16_t type, std::span<const std::uint8_t>) { sent.push_back(type); });
    live::Listener listener(sender, false, nullptr, live::ListenerTakers{nullptr, cursor, nullptr, false});

    // The state first: the shape is asked for; then its pieces in a shuffled order, one twice,
    // and a malformed one between them.
    listener.tallowfen_message(0x5641, state(1, 77, 0.75f));
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x5643), 1);
    std::vector<std::uint8_t> pixels(128 * 128 * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      const auto p = i / 4;
      pixels[i] = static_cast<std::uint8_t>(p % 128 * 2);
      pixels[i + 1] = static_cast<std::uint8_t>(p / 128 * 2);
      pixels[i + 2] = 90;
      pixels[i + 3] = 255;
    }
    std::vector<std::uint16_t> order(137);
    for (std::uint16_t i = 0; i < 137; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937{7});
    for (std::size_t k = 0; k < order.size(); ++k) {
      listener.tallowfen_message(0x5640, piece(order[k], 137, 77, 128, pixels));
      if (k == 10) {
        auto bad = piece(order[k], 137, 77, 129, pixels); // width 129
        listener.tallowfen_message(0x5640, bad);
        listener.tallowfen_message(0x5640, piece(order[k], 137, 77, 128, pixels));
      }
    }
    ASSERT_TRUE(cursor->presentation() && cursor->presentation()->known);

    // The frame is 1600 × 900 shown in 800 × 450: 128 × 0.5 × 0.75 = 48 pixels.
    input::os_cursor::Os os;
    input::CursorWin win(window, 1600, 900, input::CursorWinState{}, os);
    host_cursor::HostCursor<std::shared_ptr<NSCursor>> host;
    int width = 0, height = 0, xhot = 0;
    const auto read_until = [&](auto done) {
      for (int i = 0; i < 100; ++i) {
        XSync(display, False);
        if (XFixesCursorImage* img = XFixesGetCursorImage(display)) {
          width = img->width, height = img->height, xhot = img->xhot;
          XFree(img);
        }
        if (done()) return;
        std::this_thread::sleep_for(50ms);
      }
    };
    host.apply_cursor_over_video(win, *cursor, 1600, true, false);
    read_until([&] { return width == 48; });
    EXPECT_EQ(width, 48);
    EXPECT_EQ(height, 48);
    EXPECT_EQ(xhot, 24);

    // The same through the input session's port on the client: the system's cursor back, then
    // the host's shape again.
    const auto port = input::client_cursor_port(window, cursor, 1600, 900, nullptr, nullptr, {});
    ASSERT_TRUE(port);
    port->apply_over_video(true);
    port->restore_system_cursor();
    read_until([&] { return width != 48; });
    EXPECT_NE(width, 48) << "the system's cursor";
    port->apply_over_video(true);
    read_until([&] { return width == 48; });
    EXPECT_EQ(width, 48);
  }
  XCloseDisplay(display);
}
