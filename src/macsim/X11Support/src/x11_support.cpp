// Connections, error traps and EWMH/XRandR queries for the X-backed stand-ins.

#include <X11Support/X11Support.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>

namespace macsim::x11 {
namespace {

// Xlib's default handlers end the process. Errors on our own connections are recorded
// for a trap when one is active and otherwise dropped (a window may vanish at any time);
// errors on other connections go to whichever handler was installed before.
// Recursive: a connection closes under it, and the handlers it may trigger take it again.
// The registry is never destroyed: connections owned by other static objects may close
// during exit, after this file's statics would be gone.
std::recursive_mutex& registry_mutex_ref() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}
std::set<Display*>& own_displays() {
  static auto* displays = new std::set<Display*>;
  return *displays;
}
std::set<Display*>& broken_displays() {
  static auto* displays = new std::set<Display*>;
  return *displays;
}
XErrorHandler previous_handler = nullptr;
XIOErrorHandler previous_io_handler = nullptr;
bool handler_installed = false;

thread_local Display* trap_display = nullptr;
thread_local int trapped_error = 0;

int errorHandler(Display* display, XErrorEvent* event) {
  if (display == trap_display) {
    if (trapped_error == 0) {
      trapped_error = event->error_code;
    }
    return 0;
  }
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock{registry_mutex_ref()};
    if (own_displays().count(display) != 0) {
      return 0;
    }
    previous = previous_handler;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

// Xlib's default I/O error handler exits; for our connections the handler returns, and
// the per-connection exit handler below then marks the connection broken instead of
// ending the process. Every later call on it fails fast.
int ioErrorHandler(Display* display) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock{registry_mutex_ref()};
    if (own_displays().count(display) != 0) {
      return 0;
    }
    previous = previous_io_handler;
  }
  return previous != nullptr ? previous(display) : 0;
}

void ioExitHandler(Display* display, void*) {
  std::lock_guard lock{registry_mutex_ref()};
  broken_displays().insert(display);
}

void installHandlers() {
  std::lock_guard lock{registry_mutex_ref()};
  if (!handler_installed) {
    previous_handler = XSetErrorHandler(errorHandler);
    previous_io_handler = XSetIOErrorHandler(ioErrorHandler);
    handler_installed = true;
  }
}

template <typename T> struct x_free_t {
  void operator()(T* p) const {
    if (p != nullptr) {
      XFree(p);
    }
  }
};
template <typename T> using x_ptr_t = std::unique_ptr<T, x_free_t<T>>;

// One window property as 32-bit items (Xlib hands format-32 data out as longs).
std::vector<unsigned long> cardinals(Display* display, Window window, const char* name, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(display, window, atom(display, name), 0, 4096, False, type,
                                        &actual_type, &actual_format, &count, &remaining, &raw);
  x_ptr_t<unsigned char> data{raw};
  if (status != Success || data == nullptr || actual_format != 32) {
    return {};
  }
  const auto* items = reinterpret_cast<const unsigned long*>(data.get());
  return {items, items + count};
}

std::optional<std::string> textProperty(Display* display, Window window, const char* name,
                                        Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* raw = nullptr;
  const int status = XGetWindowProperty(display, window, atom(display, name), 0, 4096, False, type,
                                        &actual_type, &actual_format, &count, &remaining, &raw);
  x_ptr_t<unsigned char> data{raw};
  if (status != Success || data == nullptr || actual_format != 8) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(data.get()), count);
}

std::string atomName(Display* display, Atom value) {
  x_ptr_t<char> text{XGetAtomName(display, value)};
  return text ? std::string{text.get()} : std::string{};
}

} // namespace

connection_t::connection_t(display_ptr_t display, std::string name)
    : m_display{display}, m_name{std::move(name)} {}

connection_t::~connection_t() {
  // Closing talks to the server, which may be gone: the handlers must still know the
  // connection while it closes, and no new connection may take its address meanwhile.
  std::lock_guard lock{registry_mutex_ref()};
  XCloseDisplay(m_display);
  own_displays().erase(m_display);
  broken_displays().erase(m_display);
}

std::unique_ptr<connection_t> connection_t::open(const std::string& name) {
  std::string target = name;
  if (target.empty()) {
    const char* env = std::getenv("DISPLAY");
    if (env == nullptr || *env == '\0') {
      return nullptr;
    }
    target = env;
  }
  installHandlers();
  std::lock_guard lock{registry_mutex_ref()};
  Display* display = XOpenDisplay(target.c_str());
  if (display == nullptr) {
    return nullptr;
  }
  XSetIOErrorExitHandler(display, ioExitHandler, nullptr);
  own_displays().insert(display);
  return std::unique_ptr<connection_t>{new connection_t{display, target}};
}

xid_t connection_t::root() const {
  return DefaultRootWindow(m_display);
}

bool connection_t::broken() const {
  std::lock_guard lock{registry_mutex_ref()};
  return broken_displays().count(m_display) != 0;
}

bool server_reachable() {
  return connection_t::open() != nullptr;
}

error_trap_t::error_trap_t(display_ptr_t display)
    : m_display{display}, m_saved{trapped_error}, m_was_trapping{trap_display != nullptr} {
  // Earlier requests must not be charged to this trap.
  XSync(display, False);
  trap_display = display;
  trapped_error = 0;
}

error_trap_t::~error_trap_t() {
  XSync(m_display, False);
  trap_display = m_was_trapping ? m_display : nullptr;
  trapped_error = m_saved;
}

int error_trap_t::sync() {
  XSync(m_display, False);
  return trapped_error;
}

xid_t atom(display_ptr_t display, const char* name) {
  return XInternAtom(display, name, False);
}

std::vector<monitor_t> monitors(display_ptr_t display) {
  std::vector<monitor_t> result;
  int event_base = 0;
  int error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) {
    return result;
  }
  const Window root = DefaultRootWindow(display);
  int count = 0;
  XRRMonitorInfo* infos = XRRGetMonitors(display, root, True, &count);
  if (infos == nullptr) {
    return result;
  }
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
  for (int i = 0; i < count; ++i) {
    const auto& info = infos[i];
    monitor_t monitor;
    monitor.name = info.name != None ? atomName(display, info.name) : std::string{};
    monitor.output_id = info.noutput > 0 ? static_cast<std::uint32_t>(info.outputs[0]) : 0;
    monitor.primary = info.primary != 0;
    monitor.x = info.x;
    monitor.y = info.y;
    monitor.width = info.width;
    monitor.height = info.height;
    if (resources != nullptr && info.noutput > 0) {
      if (XRROutputInfo* output = XRRGetOutputInfo(display, resources, info.outputs[0])) {
        if (output->crtc != None) {
          if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
            for (int m = 0; m < resources->nmode; ++m) {
              const auto& mode = resources->modes[m];
              if (mode.id == crtc->mode && mode.hTotal != 0 && mode.vTotal != 0) {
                monitor.refresh_hz = static_cast<double>(mode.dotClock) /
                                     (static_cast<double>(mode.hTotal) * mode.vTotal);
              }
            }
            XRRFreeCrtcInfo(crtc);
          }
        }
        XRRFreeOutputInfo(output);
      }
    }
    result.push_back(std::move(monitor));
  }
  if (resources != nullptr) {
    XRRFreeScreenResources(resources);
  }
  XRRFreeMonitors(infos);
  std::stable_partition(result.begin(), result.end(),
                        [](const monitor_t& monitor) { return monitor.primary; });
  return result;
}

std::vector<xid_t> client_list_stacking(display_ptr_t display) {
  const Window root = DefaultRootWindow(display);
  auto list = cardinals(display, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  if (list.empty()) {
    list = cardinals(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
  }
  return {list.begin(), list.end()};
}

xid_t active_window(display_ptr_t display) {
  const auto list = cardinals(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return list.empty() ? 0 : list.front();
}

std::int32_t creator_pid(display_ptr_t display, xid_t window) {
  int event_base = 0;
  int error_base = 0;
  if (window == 0 || !XResQueryExtension(display, &event_base, &error_base)) {
    return 0;
  }
  error_trap_t trap{display};
  XResClientIdSpec wanted{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  const auto status = XResQueryClientIds(display, 1, &wanted, &count, &values);
  std::int32_t pid = 0;
  if (status == Success && trap.sync() == 0) {
    for (long i = 0; i < count && pid <= 0; ++i) {
      pid = XResGetClientPid(&values[i]);
    }
  }
  if (values != nullptr) {
    XResClientIdsDestroy(count, values);
  }
  return pid > 0 ? pid : 0;
}

xid_t top_level_of(display_ptr_t display, xid_t window) {
  error_trap_t trap{display};
  Window current = window;
  for (int depth = 0; depth < 64; ++depth) {
    Window root_return = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, current, &root_return, &parent, &children, &count)) {
      return 0;
    }
    if (children != nullptr) {
      XFree(children);
    }
    if (parent == None || parent == root_return) {
      return current;
    }
    current = parent;
  }
  return 0;
}

std::vector<xid_t> root_children(display_ptr_t display) {
  Window root_return = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<xid_t> result;
  if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) &&
      children != nullptr) {
    result.assign(children, children + count);
    XFree(children);
  }
  return result;
}

std::optional<window_info_t> window_info(display_ptr_t display, xid_t window) {
  error_trap_t trap{display};
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || trap.sync() != 0) {
    return std::nullopt;
  }
  window_info_t info;
  info.id = window;
  info.depth = attributes.depth;
  info.width = attributes.width;
  info.height = attributes.height;
  info.viewable = attributes.map_state == IsViewable;
  Window child = None;
  int root_x = 0;
  int root_y = 0;
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &root_x, &root_y, &child);
  info.x = root_x;
  info.y = root_y;

  const Atom utf8 = atom(display, "UTF8_STRING");
  if (auto title = textProperty(display, window, "_NET_WM_NAME", utf8)) {
    info.title = *title;
  } else if (auto name = textProperty(display, window, "WM_NAME", AnyPropertyType)) {
    info.title = *name;
  }
  if (auto wm_class = textProperty(display, window, "WM_CLASS", XA_STRING)) {
    // "instance\0class\0"
    const auto split = wm_class->find('\0');
    info.wm_instance = wm_class->substr(0, split);
    if (split != std::string::npos) {
      auto rest = wm_class->substr(split + 1);
      info.wm_class = rest.substr(0, rest.find('\0'));
    }
  }
  if (const auto pid = cardinals(display, window, "_NET_WM_PID", XA_CARDINAL); !pid.empty()) {
    info.pid = static_cast<std::int32_t>(pid.front());
  }
  if (const auto extents = cardinals(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
      extents.size() >= 4) {
    info.frame_left = static_cast<std::int32_t>(extents[0]);
    info.frame_right = static_cast<std::int32_t>(extents[1]);
    info.frame_top = static_cast<std::int32_t>(extents[2]);
    info.frame_bottom = static_cast<std::int32_t>(extents[3]);
  }
  for (const auto state : cardinals(display, window, "_NET_WM_STATE", XA_ATOM)) {
    if (state == atom(display, "_NET_WM_STATE_HIDDEN")) {
      info.hidden = true;
    } else if (state == atom(display, "_NET_WM_STATE_ABOVE")) {
      info.above = true;
    } else if (state == atom(display, "_NET_WM_STATE_BELOW")) {
      info.below = true;
    }
  }
  if (const auto types = cardinals(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
      !types.empty()) {
    auto name = atomName(display, types.front());
    static constexpr std::string_view prefix = "_NET_WM_WINDOW_TYPE_";
    info.window_type = name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name;
  }
  const auto desktop = cardinals(display, window, "_NET_WM_DESKTOP", XA_CARDINAL);
  const auto current =
      cardinals(display, DefaultRootWindow(display), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  if (!desktop.empty() && !current.empty() && desktop.front() != 0xFFFFFFFFUL &&
      desktop.front() != current.front()) {
    info.on_current_desktop = false;
  }
  if (trap.sync() != 0) {
    return std::nullopt;
  }
  info.frame = top_level_of(display, window);
  return info;
}

rect_t desktop_bounds(display_ptr_t display) {
  const auto list = monitors(display);
  if (list.empty()) {
    const int screen = DefaultScreen(display);
    return {0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  }
  std::int32_t left = list.front().x;
  std::int32_t top = list.front().y;
  std::int32_t right = left + list.front().width;
  std::int32_t bottom = top + list.front().height;
  for (const auto& monitor : list) {
    left = std::min(left, monitor.x);
    top = std::min(top, monitor.y);
    right = std::max(right, monitor.x + monitor.width);
    bottom = std::max(bottom, monitor.y + monitor.height);
  }
  return {left, top, right - left, bottom - top};
}

std::optional<cursor_image_t> cursor_image(display_ptr_t display) {
  int event_base = 0;
  int error_base = 0;
  if (!XFixesQueryExtension(display, &event_base, &error_base)) {
    return std::nullopt;
  }
  XFixesCursorImage* image = XFixesGetCursorImage(display);
  if (image == nullptr) {
    return std::nullopt;
  }
  cursor_image_t result;
  result.width = image->width;
  result.height = image->height;
  result.hot_x = image->xhot;
  result.hot_y = image->yhot;
  result.x = image->x;
  result.y = image->y;
  result.serial = static_cast<std::uint32_t>(image->cursor_serial);
  result.argb.resize(static_cast<std::size_t>(image->width) * image->height);
  for (std::size_t i = 0; i < result.argb.size(); ++i) {
    result.argb[i] = static_cast<std::uint32_t>(image->pixels[i]);
  }
  XFree(image);
  return result;
}

} // namespace macsim::x11
