// A program that owns one X window, for window-list tests that need windows of another
// process: --title T --geometry WxH+X+Y [--opacity F] [--type dock|normal] [--above].
// It sets _NET_WM_PID to its own pid and lives until it is killed or its server goes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void set_atom_property(Display* display, Window window, const char* name, const char* value) {
  const Atom atom = XInternAtom(display, value, False);
  XChangeProperty(display, window, XInternAtom(display, name, False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&atom), 1);
}

} // namespace

int main(int argc, char** argv) {
  std::string title = "helper";
  int width = 200, height = 150, x = 0, y = 0;
  double opacity = -1.0;
  std::string type;
  bool above = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (arg == "--title") {
      title = next;
      ++i;
    } else if (arg == "--geometry") {
      std::sscanf(next, "%dx%d+%d+%d", &width, &height, &x, &y);
      ++i;
    } else if (arg == "--opacity") {
      opacity = std::atof(next);
      ++i;
    } else if (arg == "--type") {
      type = next;
      ++i;
    } else if (arg == "--above") {
      above = true;
    }
  }

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    return 1;
  }
  const Window window =
      XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, 0, 0x3366cc);
  XSizeHints hints{};
  hints.flags = USPosition | USSize | PPosition | PSize;
  hints.x = x;
  hints.y = y;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(display, window, &hints);
  XStoreName(display, window, title.c_str());
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  const long pid = ::getpid();
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  if (opacity >= 0.0) {
    const unsigned long value = static_cast<unsigned long>(opacity * 4294967295.0);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False),
                    XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
  }
  if (type == "dock") {
    set_atom_property(display, window, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK");
  }
  if (above) {
    set_atom_property(display, window, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE");
  }
  XClassHint class_hint{const_cast<char*>("window-helper"), const_cast<char*>("WindowHelper")};
  XSetClassHint(display, window, &class_hint);
  XMapWindow(display, window);
  XFlush(display);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event); // ends with the server (Xlib exits on a lost connection)
  }
}
