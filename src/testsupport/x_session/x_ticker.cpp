#include "x_ticker.h"

#include <X11/Xlib.h>

#include <chrono>
#include <future>

namespace tf::testsupport {

x_ticker_t::x_ticker_t(const std::string& display, options_t options) {
  std::promise<bool> shown;
  auto started = shown.get_future();
  m_thread = std::thread{[this, display, options, shown = std::move(shown)]() mutable {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) {
      shown.set_value(false);
      return;
    }
    const int screen = DefaultScreen(connection);
    const auto size = static_cast<unsigned>(options.size);
    const Window window = XCreateSimpleWindow(connection, RootWindow(connection, screen), options.x,
                                              options.y, size, size, 0, 0, 0);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(connection, window, CWOverrideRedirect, &attributes);
    XMapRaised(connection, window);
    const GC gc = XCreateGC(connection, window, 0, nullptr);
    XSync(connection, False);
    shown.set_value(true);
    for (unsigned long colour = 0; !m_stop; colour += 0x0F0F0F) {
      XSetForeground(connection, gc, colour & 0xFFFFFF);
      XFillRectangle(connection, window, gc, 0, 0, size, size);
      XSync(connection, False);
      std::this_thread::sleep_for(std::chrono::milliseconds{4});
    }
    XFreeGC(connection, gc);
    XDestroyWindow(connection, window);
    XCloseDisplay(connection);
  }};
  m_ok = started.get();
}

x_ticker_t::~x_ticker_t() {
  m_stop = true;
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

} // namespace tf::testsupport
