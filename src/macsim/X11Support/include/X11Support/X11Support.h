#pragma once
// Low-level X helpers shared by the stand-ins that read the desktop from the X server
// named by DISPLAY (screen capture, window lists, cursor): one connection per handle, the
// window manager's EWMH client list in stacking order, window geometry, title and owner
// process, and the XRandR monitors.
//
// Every call is safe when no X server can be reached (connections come back empty and
// queries return nothing), and X errors on these connections never end the process: a
// window that vanishes between a listing and a query simply gives no answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Xlib's types, without pulling Xlib into every includer.
struct _XDisplay;

namespace macsim::x11 {

using display_ptr_t = ::_XDisplay*;
using xid_t = unsigned long; // an X window, pixmap or atom id

// One connection to an X server, closed with the handle. Use one per thread (or per
// object that owns a thread); connections are not shared between threads.
class connection_t {
public:
  ~connection_t();
  connection_t(const connection_t&) = delete;
  connection_t& operator=(const connection_t&) = delete;

  // Opens the server named by `name`, or by DISPLAY when `name` is empty. Empty when no
  // server answers (or DISPLAY is unset).
  static std::unique_ptr<connection_t> open(const std::string& name = {});

  display_ptr_t get() const { return m_display; }
  xid_t root() const;
  // Whether the server went away (the connection is unusable afterwards).
  bool broken() const;
  // The name the connection was opened with.
  const std::string& name() const { return m_name; }

private:
  connection_t(display_ptr_t display, std::string name);
  display_ptr_t m_display;
  std::string m_name;
};

// Whether DISPLAY names an X server that accepts a connection now.
bool server_reachable();

// Traps X errors of the calling thread on one connection while it lives; sync() waits
// for the server to process every request sent so far and reports the first error code
// (0 when none).
class error_trap_t {
public:
  explicit error_trap_t(display_ptr_t display);
  ~error_trap_t();
  error_trap_t(const error_trap_t&) = delete;
  error_trap_t& operator=(const error_trap_t&) = delete;
  int sync();

private:
  display_ptr_t m_display;
  int m_saved;
  bool m_was_trapping;
};

// Interned atom (cached per connection by Xlib itself).
xid_t atom(display_ptr_t display, const char* name);

// An XRandR monitor (RandR 1.5 monitors; one per active output on a plain server).
struct monitor_t {
  std::string name;
  std::uint32_t output_id = 0; // the first output of the monitor: the display id
  bool primary = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  double refresh_hz = 0.0; // 0 when the mode does not say
};

// Active monitors, the primary one first. Empty when RandR is missing.
std::vector<monitor_t> monitors(display_ptr_t display);

// Top-level client windows of the window manager (_NET_CLIENT_LIST_STACKING), bottom to
// top. Falls back to _NET_CLIENT_LIST when the stacking list is missing; empty without a
// window manager.
std::vector<xid_t> client_list_stacking(display_ptr_t display);

// The window manager's active window (_NET_ACTIVE_WINDOW), 0 when none.
xid_t active_window(display_ptr_t display);

// What the window manager and the client say about one client window.
struct window_info_t {
  xid_t id = 0;
  xid_t frame = 0;         // the top-level ancestor (child of the root) holding the client
  std::string title;       // _NET_WM_NAME, else WM_NAME
  std::string wm_class;    // class part of WM_CLASS
  std::string wm_instance; // instance part of WM_CLASS
  std::int32_t pid = 0;    // _NET_WM_PID, 0 when the client does not say
  // Client area in root coordinates (pixels).
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // Decorations around the client area (_NET_FRAME_EXTENTS).
  std::int32_t frame_left = 0;
  std::int32_t frame_right = 0;
  std::int32_t frame_top = 0;
  std::int32_t frame_bottom = 0;
  bool viewable = false;          // mapped, with mapped ancestors
  bool hidden = false;            // _NET_WM_STATE_HIDDEN (minimised)
  bool above = false;             // _NET_WM_STATE_ABOVE
  bool below = false;             // _NET_WM_STATE_BELOW
  bool on_current_desktop = true; // _NET_WM_DESKTOP is the current one or all
  std::string window_type;        // last part of the _NET_WM_WINDOW_TYPE atom, e.g. "NORMAL"
  std::int32_t depth = 0;
};

// Empty when the window no longer exists.
std::optional<window_info_t> window_info(display_ptr_t display, xid_t window);

// The process of the local client that created the window, as the server knows it (the
// X-Resource extension), for clients that do not say in _NET_WM_PID. 0 when unknown: no
// such window, a remote client, or a server without the extension.
std::int32_t creator_pid(display_ptr_t display, xid_t window);

// The child of the root that contains `window` (the window itself when it is one).
xid_t top_level_of(display_ptr_t display, xid_t window);

// Children of the root in stacking order, bottom to top.
std::vector<xid_t> root_children(display_ptr_t display);

// The bounding box of all monitors (the root size when there are none).
struct rect_t {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};
rect_t desktop_bounds(display_ptr_t display);

// The pointer's current image (XFixes): premultiplied ARGB, one 32-bit value per pixel,
// rows top to bottom, with its hot spot, its position on the root and the server's
// serial number of the cursor shape. Empty without XFixes.
struct cursor_image_t {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t hot_x = 0;
  std::int32_t hot_y = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t serial = 0;
  std::vector<std::uint32_t> argb;
};
std::optional<cursor_image_t> cursor_image(display_ptr_t display);

} // namespace macsim::x11
