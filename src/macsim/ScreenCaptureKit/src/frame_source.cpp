// Display and window pictures from the X server, and the synthetic display.

#include "frame_source.h"

#include "change_watch.h"
#include "synthetic_source.h"

#include <X11Support/X11Support.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace macsim::sck {
namespace {

struct rect_t {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
};

rect_t intersect(const rect_t& a, const rect_t& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

struct cursor_free_t {
  void operator()(XFixesCursorImage* cursor) const { XFree(cursor); }
};
using cursor_ptr_t = std::unique_ptr<XFixesCursorImage, cursor_free_t>;

// The pointer's picture and place, when it is drawn into the frames; null otherwise.
cursor_ptr_t cursorImage(Display* display, bool draw_cursor) {
  return cursor_ptr_t{draw_cursor ? XFixesGetCursorImage(display) : nullptr};
}

void drawCursor(const XFixesCursorImage& cursor, std::uint8_t* bgra, int width, int height,
                int stride, int origin_x, int origin_y) {
  blend_cursor(bgra, width, height, stride, cursor.pixels, cursor.width, cursor.height,
               cursor.x - cursor.xhot - origin_x, cursor.y - cursor.yhot - origin_y);
}

// Whether the picture or the pointer drawn into it changed since the last frame.
bool changedSince(change_watch_t& watch, const XFixesCursorImage* cursor) {
  const bool drawn = watch.take_drawn();
  const bool moved =
      cursor != nullptr && watch.pointer_changed(cursor->x, cursor->y, cursor->cursor_serial);
  return drawn || moved;
}

// Copies an XImage of 32 bits per pixel into a BGRA picture at (x, y).
void copyImage(const XImage& image, std::uint8_t* bgra, int stride, int x, int y) {
  for (int row = 0; row < image.height; ++row) {
    std::memcpy(bgra + static_cast<std::size_t>(y + row) * stride + static_cast<std::size_t>(x) * 4,
                image.data + static_cast<std::size_t>(row) * image.bytes_per_line,
                static_cast<std::size_t>(image.width) * 4);
  }
}

// One X monitor. Frames come through a shared-memory image (plain GetImage when the
// server has no MIT-SHM); windows to leave out are painted over by what lies beneath them,
// read from the other top-level windows' composite pixmaps.
class x_display_source_t final : public frame_source_t {
public:
  x_display_source_t(std::unique_ptr<x11::connection_t> connection, rect_t area)
      : m_connection{std::move(connection)}, m_area{area},
        m_watch{m_connection->get(), DefaultRootWindow(m_connection->get())} {
    Display* display = m_connection->get();
    int major = 0;
    int minor = 0;
    Bool pixmaps = False;
    if (XShmQueryVersion(display, &major, &minor, &pixmaps)) {
      m_shm_image = XShmCreateImage(
          display, DefaultVisual(display, DefaultScreen(display)),
          static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))), ZPixmap, nullptr,
          &m_shm_info, static_cast<unsigned>(area.width), static_cast<unsigned>(area.height));
      if (m_shm_image != nullptr && m_shm_image->bits_per_pixel == 32) {
        m_shm_info.shmid = shmget(IPC_PRIVATE,
                                  static_cast<std::size_t>(m_shm_image->bytes_per_line) *
                                      static_cast<std::size_t>(m_shm_image->height),
                                  IPC_CREAT | 0600);
        if (m_shm_info.shmid >= 0) {
          m_shm_info.shmaddr = static_cast<char*>(shmat(m_shm_info.shmid, nullptr, 0));
          m_shm_image->data = m_shm_info.shmaddr;
          m_shm_info.readOnly = False;
          x11::error_trap_t trap{display};
          XShmAttach(display, &m_shm_info);
          m_attached = trap.sync() == 0;
          // Removed now, freed by the kernel once both sides detach.
          shmctl(m_shm_info.shmid, IPC_RMID, nullptr);
        }
      }
      if (!m_attached) {
        releaseShm();
      }
    }
    if (m_shm_image == nullptr) {
      m_copy.assign(static_cast<std::size_t>(area.width) * area.height * 4, 0);
    }
  }

  ~x_display_source_t() override { releaseShm(); }

  grab_e grab(bgra_view_t& out, bool draw_cursor) override {
    Display* display = m_connection->get();
    if (m_connection->broken()) {
      return grab_e::failed;
    }
    const Window root = DefaultRootWindow(display);
    const cursor_ptr_t cursor = cursorImage(display, draw_cursor);
    if (!changedSince(m_watch, cursor.get())) {
      return grab_e::idle;
    }
    std::uint8_t* pixels = nullptr;
    int stride = 0;
    if (m_shm_image != nullptr) {
      // Fails when the monitor no longer covers the area (its mode changed): the stream
      // ends, and its owner opens the display again at the new size.
      if (!XShmGetImage(display, root, m_shm_image, m_area.x, m_area.y, AllPlanes)) {
        return grab_e::failed;
      }
      pixels = reinterpret_cast<std::uint8_t*>(m_shm_image->data);
      stride = m_shm_image->bytes_per_line;
    } else {
      x11::error_trap_t trap{display};
      XImage* image =
          XGetImage(display, root, m_area.x, m_area.y, static_cast<unsigned>(m_area.width),
                    static_cast<unsigned>(m_area.height), AllPlanes, ZPixmap);
      if (image == nullptr) {
        return grab_e::failed;
      }
      copyImage(*image, m_copy.data(), m_area.width * 4, 0, 0);
      XDestroyImage(image);
      pixels = m_copy.data();
      stride = m_area.width * 4;
    }
    if (!m_excluded.empty()) {
      leaveOut(pixels, stride);
    }
    if (cursor) {
      drawCursor(*cursor, pixels, m_area.width, m_area.height, stride, m_area.x, m_area.y);
    }
    out = {pixels, m_area.width, m_area.height, stride};
    return grab_e::frame;
  }

  void invalidate() override { m_watch.invalidate(); }

  void set_excluded(std::vector<std::uint32_t> windows) override {
    m_excluded = std::move(windows);
    m_watch.invalidate();
    if (!m_excluded.empty() && !m_redirected) {
      // Keeps every top-level window's contents in a pixmap even where it is covered, so
      // that what lies beneath a window left out can be read.
      int event_base = 0;
      int error_base = 0;
      Display* display = m_connection->get();
      if (XCompositeQueryExtension(display, &event_base, &error_base)) {
        x11::error_trap_t trap{display};
        XCompositeRedirectSubwindows(display, DefaultRootWindow(display),
                                     CompositeRedirectAutomatic);
        m_redirected = trap.sync() == 0;
      }
    }
  }

private:
  struct top_level_t {
    Window window;
    rect_t rect; // root coordinates, border included
  };

  void leaveOut(std::uint8_t* pixels, int stride) {
    Display* display = m_connection->get();
    x11::error_trap_t trap{display};
    std::vector<Window> excluded_frames;
    for (const auto id : m_excluded) {
      if (const auto frame = x11::top_level_of(display, id); frame != 0) {
        excluded_frames.push_back(frame);
      }
    }
    std::vector<top_level_t> kept;
    std::vector<rect_t> holes;
    for (const auto child : x11::root_children(display)) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, child, &attributes) ||
          attributes.map_state != IsViewable || attributes.c_class == InputOnly) {
        continue;
      }
      const rect_t rect{attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                        attributes.height + 2 * attributes.border_width};
      if (std::find(excluded_frames.begin(), excluded_frames.end(), child) !=
          excluded_frames.end()) {
        const auto hole = intersect(rect, m_area);
        if (!hole.empty()) {
          holes.push_back(hole);
        }
      } else {
        kept.push_back({child, rect});
      }
    }
    for (const auto& hole : holes) {
      // The desktop background is not kept anywhere; uncovered parts become black.
      for (int row = 0; row < hole.height; ++row) {
        std::memset(pixels + static_cast<std::size_t>(hole.y - m_area.y + row) * stride +
                        static_cast<std::size_t>(hole.x - m_area.x) * 4,
                    0, static_cast<std::size_t>(hole.width) * 4);
      }
      if (!m_redirected) {
        continue;
      }
      for (const auto& window : kept) { // bottom to top
        const auto part = intersect(window.rect, hole);
        if (part.empty()) {
          continue;
        }
        const Pixmap pixmap = XCompositeNameWindowPixmap(display, window.window);
        XImage* image = XGetImage(display, pixmap, part.x - window.rect.x, part.y - window.rect.y,
                                  static_cast<unsigned>(part.width),
                                  static_cast<unsigned>(part.height), AllPlanes, ZPixmap);
        if (image != nullptr) {
          if (image->bits_per_pixel == 32) {
            copyImage(*image, pixels, stride, part.x - m_area.x, part.y - m_area.y);
          }
          XDestroyImage(image);
        }
        XFreePixmap(display, pixmap);
      }
    }
    trap.sync();
  }

  void releaseShm() {
    if (m_shm_image != nullptr) {
      if (m_attached) {
        XShmDetach(m_connection->get(), &m_shm_info);
        XSync(m_connection->get(), False);
      }
      if (m_shm_info.shmaddr != nullptr && m_shm_info.shmaddr != reinterpret_cast<char*>(-1)) {
        shmdt(m_shm_info.shmaddr);
      }
      m_shm_image->data = nullptr;
      XDestroyImage(m_shm_image);
      m_shm_image = nullptr;
      m_attached = false;
      m_shm_info = {};
    }
  }

  std::unique_ptr<x11::connection_t> m_connection;
  rect_t m_area;
  XShmSegmentInfo m_shm_info{};
  XImage* m_shm_image = nullptr;
  bool m_attached = false;
  std::vector<std::uint8_t> m_copy;
  std::vector<std::uint32_t> m_excluded;
  bool m_redirected = false;
  change_watch_t m_watch;
};

// One window on its own: its contents come from its composite pixmap, so windows above
// it do not show.
class x_window_source_t final : public frame_source_t {
public:
  x_window_source_t(std::unique_ptr<x11::connection_t> connection, Window window)
      : m_connection{std::move(connection)}, m_window{window} {
    Display* display = m_connection->get();
    x11::error_trap_t trap{display};
    XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
    trap.sync();
    m_watch = std::make_unique<change_watch_t>(display, window);
  }

  void invalidate() override { m_watch->invalidate(); }

  grab_e grab(bgra_view_t& out, bool draw_cursor) override {
    Display* display = m_connection->get();
    if (m_connection->broken()) {
      return grab_e::failed;
    }
    x11::error_trap_t trap{display};
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, m_window, &attributes) || trap.sync() != 0) {
      return grab_e::failed; // the window is gone
    }
    if (attributes.map_state != IsViewable) {
      // Shown again, it is delivered again, drawn into or not.
      m_watch->invalidate();
      return grab_e::idle;
    }
    const cursor_ptr_t cursor = cursorImage(display, draw_cursor);
    if (!changedSince(*m_watch, cursor.get()) && attributes.width == m_width &&
        attributes.height == m_height) {
      return grab_e::idle;
    }
    m_width = attributes.width;
    m_height = attributes.height;
    const Pixmap pixmap = XCompositeNameWindowPixmap(display, m_window);
    XImage* image = trap.sync() == 0
                        ? XGetImage(display, pixmap, 0, 0, static_cast<unsigned>(attributes.width),
                                    static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap)
                        : nullptr;
    XFreePixmap(display, pixmap);
    if (image == nullptr || image->bits_per_pixel != 32) {
      if (image != nullptr) {
        XDestroyImage(image);
      }
      return grab_e::idle;
    }
    m_pixels.resize(static_cast<std::size_t>(image->width) * image->height * 4);
    copyImage(*image, m_pixels.data(), image->width * 4, 0, 0);
    const int width = image->width;
    const int height = image->height;
    XDestroyImage(image);
    if (cursor) {
      int x = 0;
      int y = 0;
      Window child = None;
      XTranslateCoordinates(display, m_window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
      drawCursor(*cursor, m_pixels.data(), width, height, width * 4, x, y);
    }
    out = {m_pixels.data(), width, height, width * 4};
    return grab_e::frame;
  }

private:
  std::unique_ptr<x11::connection_t> m_connection;
  Window m_window;
  std::vector<std::uint8_t> m_pixels;
  std::unique_ptr<change_watch_t> m_watch;
  int m_width = 0;
  int m_height = 0;
};

} // namespace

void blend_cursor(std::uint8_t* bgra, int width, int height, int stride, const unsigned long* argb,
                  int cursor_width, int cursor_height, int x, int y) {
  for (int row = 0; row < cursor_height; ++row) {
    const int dy = y + row;
    if (dy < 0 || dy >= height) {
      continue;
    }
    for (int col = 0; col < cursor_width; ++col) {
      const int dx = x + col;
      if (dx < 0 || dx >= width) {
        continue;
      }
      const auto pixel = static_cast<std::uint32_t>(argb[row * cursor_width + col]);
      const std::uint32_t alpha = pixel >> 24;
      if (alpha == 0) {
        continue;
      }
      auto* dst = bgra + static_cast<std::size_t>(dy) * stride + static_cast<std::size_t>(dx) * 4;
      // Premultiplied source over the picture.
      for (int c = 0; c < 3; ++c) {
        const std::uint32_t src = (pixel >> (8 * c)) & 0xFF;
        dst[c] = static_cast<std::uint8_t>(
            std::min<std::uint32_t>(255, src + (dst[c] * (255 - alpha) + 127) / 255));
      }
    }
  }
}

std::unique_ptr<frame_source_t> make_display_source(std::uint32_t display_id) {
  if (auto connection = x11::connection_t::open()) {
    for (const auto& monitor : x11::monitors(connection->get())) {
      if (monitor.output_id == display_id) {
        return std::make_unique<x_display_source_t>(
            std::move(connection), rect_t{monitor.x, monitor.y, monitor.width, monitor.height});
      }
    }
    return nullptr;
  }
  if (display_id == synthetic_display_id) {
    return make_synthetic_source();
  }
  return nullptr;
}

std::unique_ptr<frame_source_t> make_window_source(std::uint32_t window_id) {
  auto connection = x11::connection_t::open();
  if (!connection || !x11::window_info(connection->get(), window_id)) {
    return nullptr;
  }
  return std::make_unique<x_window_source_t>(std::move(connection), window_id);
}

} // namespace macsim::sck
