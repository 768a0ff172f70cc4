// The seed is the X server's serial of the cursor on screen. Each calling thread keeps a
// connection that follows XFixes cursor notifications, so a call reads queued events instead
// of fetching the cursor's image from the server.

#include <CoreGraphics/macsim_cursor_seed.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11Support/X11Support.h>

#include <cstdlib>
#include <memory>

namespace {

struct seed_watch_t {
  std::unique_ptr<macsim::x11::connection_t> connection;
  int event_base = 0;
  std::uint32_t serial = 0;
};

bool open_watch(seed_watch_t& watch) {
  watch.connection = macsim::x11::connection_t::open();
  if (!watch.connection) {
    return false;
  }
  Display* display = watch.connection->get();
  int error_base = 0;
  if (!XFixesQueryExtension(display, &watch.event_base, &error_base)) {
    watch.connection.reset();
    return false;
  }
  // Select first, then read the current serial: a change in between still arrives as an
  // event after the answer.
  XFixesSelectCursorInput(display, DefaultRootWindow(display), XFixesDisplayCursorNotifyMask);
  const auto image = macsim::x11::cursor_image(display);
  watch.serial = image ? image->serial : 0;
  return true;
}

} // namespace

extern "C" __attribute__((visibility("default"))) std::uint32_t CGSCurrentCursorSeed() {
  thread_local seed_watch_t watch;
  const char* name = std::getenv("DISPLAY");
  if (!watch.connection || watch.connection->broken() || name == nullptr ||
      watch.connection->name() != name) {
    watch.connection.reset();
    if (name == nullptr || !open_watch(watch)) {
      return 0;
    }
  }
  Display* display = watch.connection->get();
  while (!watch.connection->broken() && XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == watch.event_base + XFixesCursorNotify) {
      watch.serial = reinterpret_cast<const XFixesCursorNotifyEvent&>(event).cursor_serial;
    }
  }
  return watch.connection->broken() ? 0 : watch.serial;
}
