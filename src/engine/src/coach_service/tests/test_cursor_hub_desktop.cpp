// The hub over the platform's own cursor source on a private X desktop: the source finds the
// window server's seed, and a new cursor on screen gives a new serial and a new shape.
#include "cursor_fixture.h"

#include <QuartzDisplayServices/macsim_display_backend.h>

#include <mutex>
#include <string>

#include "eventually.h"
#include "x_session.h"

// Xlib last: its macros clash with the test framework's names.
#include <X11/Xlib.h>

namespace cursor_test {
namespace {

// A cursor of the test's own drawing on the root window. The server puts its default cursor
// back when the client that set one leaves, so the connection stays open while it is shown.
class root_cursor_t {
public:
  explicit root_cursor_t(const std::string& display) : m_display{XOpenDisplay(display.c_str())} {}
  ~root_cursor_t() {
    if (m_display != nullptr) {
      XCloseDisplay(m_display);
    }
  }
  root_cursor_t(const root_cursor_t&) = delete;
  root_cursor_t& operator=(const root_cursor_t&) = delete;

  // A filled square of `side` pixels (at most 16) in a 16 x 16 cursor.
  bool show_square(int side) {
    if (m_display == nullptr) {
      return false;
    }
    char bits[32] = {};
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        bits[y * 2 + x / 8] = static_cast<char>(bits[y * 2 + x / 8] | 1 << (x % 8));
      }
    }
    const Window root = DefaultRootWindow(m_display);
    const Pixmap pixmap = XCreateBitmapFromData(m_display, root, bits, 16, 16);
    XColor black{};
    XColor white{};
    white.red = white.green = white.blue = 0xffff;
    const Cursor cursor = XCreatePixmapCursor(m_display, pixmap, pixmap, &black, &white, 0, 0);
    XDefineCursor(m_display, root, cursor);
    XFreeCursor(m_display, cursor);
    XFreePixmap(m_display, pixmap);
    XSync(m_display, False);
    return true;
  }

private:
  Display* m_display;
};

TEST(cursor_hub_desktop, a_new_cursor_on_screen_gives_a_new_shape) {
  tf::testsupport::x_session_t x{{.width = 640, .height = 480, .window_manager = false}};
  ASSERT_TRUE(x.ok()) << x.error();
  x.use_as_default();
  // The displays' stand-in follows this server until the case ends.
  macsim::display::setBackend(macsim::display::makeXBackend(x.display()));
  struct backend_reset_t {
    ~backend_reset_t() { macsim::display::setBackend(nullptr); }
  } backend_reset;
  ASSERT_EQ(x.xdotool({"mousemove", "300", "200"}).status, 0);
  root_cursor_t root{x.display()};
  ASSERT_TRUE(root.show_square(4));

  // Samples come from the hub's own thread, which ends with the hub while the server lives.
  cursor_channel::hub_t hub{platf::cursor_source(), 8ms};
  ASSERT_TRUE(hub.available());
  std::mutex mutex;
  std::optional<cursor_channel::sample_t> latest;
  auto subscription = hub.subscribe([&](const cursor_channel::sample_t& sample) {
    std::lock_guard lock{mutex};
    latest = sample;
  });
  ASSERT_TRUE(subscription);
  const auto newest = [&] {
    std::lock_guard lock{mutex};
    return latest;
  };
  ASSERT_TRUE(tf::testsupport::eventually([&] { return newest() && newest()->shape; }, 5000ms));
  const auto first = *newest();
  ASSERT_TRUE(first.position);
  EXPECT_EQ(first.position->x, 300.0);
  EXPECT_EQ(first.position->y, 200.0);
  EXPECT_NE(first.position->shape_seed, 0u) << "the source did not find the cursor seed";

  ASSERT_TRUE(root.show_square(10));
  EXPECT_TRUE(tf::testsupport::eventually(
      [&] {
        const auto now = newest();
        return now->position && now->position->shape_seed != first.position->shape_seed &&
               now->shape && now->shape->id != first.shape->id;
      },
      5000ms));
  EXPECT_GT(newest()->time, first.time);
}

} // namespace
} // namespace cursor_test
