#include "x_clock.h"

#include <X11/Xlib.h>

#include <future>

namespace tf::testsupport {

namespace {

// The squares, in pixels of a 1920 × 1080 desktop (scaled to the screen's size): two rows of
// eight, the highest bit first.
constexpr int bits = 16;
constexpr double base_w = 1920, base_h = 1080;
constexpr double square = 80;

double square_x(int bit) {
  return 120 + (bit % 8) * 100;
}
double square_y(int bit) {
  return 200 + (bit / 8) * 120;
}

std::uint32_t gray(std::uint32_t n) {
  return n ^ (n >> 1);
}

std::uint32_t from_gray(std::uint32_t g) {
  std::uint32_t n = 0;
  for (; g != 0; g >>= 1) {
    n ^= g;
  }
  return n;
}

} // namespace

x_clock_t::x_clock_t(const std::string& display, int width, int height) {
  std::promise<bool> shown;
  auto started = shown.get_future();
  m_thread = std::thread{[this, display, width, height, shown = std::move(shown)]() mutable {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) {
      shown.set_value(false);
      return;
    }
    const int screen = DefaultScreen(connection);
    const Window window = XCreateSimpleWindow(connection, RootWindow(connection, screen), 0, 0,
                                              static_cast<unsigned>(width),
                                              static_cast<unsigned>(height), 0, 0, 0x808080);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(connection, window, CWOverrideRedirect, &attributes);
    XMapRaised(connection, window);
    const GC gc = XCreateGC(connection, window, 0, nullptr);
    const double sx = width / base_w, sy = height / base_h;
    const auto fill = [&](unsigned long colour, double x, double y, double w, double h) {
      XSetForeground(connection, gc, colour);
      XFillRectangle(connection, window, gc, static_cast<int>(x * sx), static_cast<int>(y * sy),
                     static_cast<unsigned>(w * sx + 0.5), static_cast<unsigned>(h * sy + 0.5));
    };
    fill(0x808080, 0, 0, base_w, base_h);
    XSync(connection, False);
    shown.set_value(true);
    std::uint32_t drawn = ~0u;
    while (!m_stop) {
      const std::uint32_t code = gray(tenths_now());
      if (code != drawn) {
        for (int bit = 0; bit < bits; ++bit) {
          const bool on = ((code >> (bits - 1 - bit)) & 1) != 0;
          fill(on ? 0xFFFFFF : 0x000000, square_x(bit), square_y(bit), square, square);
        }
        drawn = code;
      }
      // The bar keeps the picture moving between codes: 250 pixels a second over 900.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - m_start)
                          .count();
      fill(0x808080, 0, 600, 960, 100);
      fill(0xFFFFFF, static_cast<double>((ms / 4) % 900), 600, 60, 100);
      XSync(connection, False);
      std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    XFreeGC(connection, gc);
    XDestroyWindow(connection, window);
    XCloseDisplay(connection);
  }};
  m_ok = started.get();
}

x_clock_t::~x_clock_t() {
  m_stop = true;
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

std::uint32_t x_clock_t::tenths_now() const {
  const auto since = std::chrono::steady_clock::now() - m_start;
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since).count() / 100);
}

std::optional<std::uint32_t> x_clock_read(const std::function<int(double fx, double fy)>& luma) {
  std::uint32_t code = 0;
  int unclear = 0;
  for (int bit = 0; bit < bits; ++bit) {
    // The middle of the square, away from edges that scaling and coding blur.
    int sum = 0, n = 0;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const double x = square_x(bit) + square / 2 + dx * square / 5;
        const double y = square_y(bit) + square / 2 + dy * square / 5;
        sum += luma(x / base_w, y / base_h);
        ++n;
      }
    }
    const int level = sum / n;
    if (level > 70 && level < 185) {
      ++unclear;
    }
    code = (code << 1) | (level >= 128 ? 1u : 0u);
  }
  // One square caught while it changes costs a tenth at most; more means no clock here.
  if (unclear > 1) {
    return std::nullopt;
  }
  return from_gray(code);
}

} // namespace tf::testsupport
