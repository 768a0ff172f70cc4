#include "panel_server.h"

#include <AppKit/NSPanel.h>
#include <AppKit/NSScreen.h>
#include <QuartzCore/CATransaction.h>
#include <QuartzCore/macsim_render.h>
#include <dispatch/dispatch.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>

using macsim::appkit::panel_server_t;

struct NSPanel::impl_t {
  Window window = 0;
  std::uint64_t commit_observer = 0;
  Cursor crosshair = 0;
  bool repaint_queued = false;

  static Display* dpy() { return panel_server_t::get()->display(); }

  void set_input_shape(NSPanel& panel) {
    if (window == 0) return;
    if (panel.m_ignores_mouse) {
      XShapeCombineRectangles(dpy(), window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
      XRectangle all{0, 0, static_cast<unsigned short>(panel.m_frame.size.width),
                     static_cast<unsigned short>(panel.m_frame.size.height)};
      XShapeCombineRectangles(dpy(), window, ShapeInput, 0, 0, &all, 1, ShapeSet, Unsorted);
    }
  }

  // A window's input is clipped to its shape, which is only what it paints; so a panel that
  // takes the mouse holds the pointer while it is on the screen instead.
  // Its keys likewise: the panel that takes the mouse is the key panel, whose keys (Escape)
  // must reach it whichever window the window manager gave the focus.
  bool grabbed = false;
  bool keys_grabbed = false;
  void update_grab(NSPanel& panel) {
    if (window == 0) return;
    Display* d = dpy();
    const bool want = panel.m_visible && !panel.m_ignores_mouse;
    if (want && !keys_grabbed) {
      keys_grabbed = XGrabKeyboard(d, window, False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    } else if (!want && keys_grabbed) {
      XUngrabKeyboard(d, CurrentTime);
      keys_grabbed = false;
    }
    if (want && !grabbed) {
      grabbed = XGrabPointer(d, window, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                             GrabModeAsync, GrabModeAsync, None, crosshair_if(panel), CurrentTime) == GrabSuccess;
      if (!grabbed || !keys_grabbed) {
        retry_grab(panel);
      }
    } else if (!want && grabbed) {
      XUngrabPointer(d, CurrentTime);
      grabbed = false;
    } else if (want && !keys_grabbed) {
      retry_grab(panel);
    } else if (want && grabbed) {
      XChangeActivePointerGrab(d, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, crosshair_if(panel),
                               CurrentTime);
    }
    XSync(d, False);
  }
  // Another client (the window manager, say) may hold the pointer for a moment: a panel that
  // takes the mouse tries again until it holds it or no longer wants it.
  void retry_grab(NSPanel& panel) {
    std::weak_ptr<NSPanel> weak = panel.weak_from_this();
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_MSEC), dispatch_get_main_queue(), [weak] {
      if (auto alive = weak.lock()) {
        alive->m_impl->update_grab(*alive);
      }
    });
  }
  Cursor crosshair_if(const NSPanel& panel) {
    if (panel.m_cursor != NSView::cursor_e::crosshair) return None;
    if (crosshair == 0) crosshair = XCreateFontCursor(dpy(), XC_crosshair);
    return crosshair;
  }

  // The pixels the view's layer paints, and the window's shape cut to them.
  void paint(NSPanel& panel) {
    if (window == 0 || !panel.m_visible || !panel.m_view || !panel.m_view->layer()) {
      return;
    }
    const int width = static_cast<int>(panel.m_frame.size.width);
    const int height = static_cast<int>(panel.m_frame.size.height);
    const double scale = panel.backingScaleFactor();
    const auto image = macsim::quartz::render(*panel.m_view->layer(), static_cast<int>(width * scale),
                                              static_cast<int>(height * scale), scale);
    if (image.width != width || image.height != height) {
      return;
    }
    Display* d = dpy();
    std::vector<std::uint32_t> rgb(image.pixels.size());
    const int row_bytes = (width + 7) / 8;
    std::vector<char> mask(static_cast<std::size_t>(row_bytes) * height, 0);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint32_t p = image.at(x, y);
        rgb[static_cast<std::size_t>(y) * width + x] = p & 0x00FFFFFFu;
        if ((p >> 24) != 0) {
          mask[static_cast<std::size_t>(y) * row_bytes + x / 8] |= static_cast<char>(1 << (x % 8));
        }
      }
    }
    XImage* ximage = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), static_cast<unsigned>(DefaultDepth(d, DefaultScreen(d))),
                                  ZPixmap, 0, reinterpret_cast<char*>(rgb.data()), static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), 32, width * 4);
    if (ximage != nullptr) {
      GC gc = XCreateGC(d, window, 0, nullptr);
      XPutImage(d, window, gc, ximage, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
      XFreeGC(d, gc);
      ximage->data = nullptr; // the vector owns the bytes
      XDestroyImage(ximage);
    }
    const Pixmap bitmap = XCreateBitmapFromData(d, window, mask.data(), static_cast<unsigned>(width),
                                                static_cast<unsigned>(height));
    XShapeCombineMask(d, window, ShapeBounding, 0, 0, bitmap, ShapeSet);
    XFreePixmap(d, bitmap);
    XSync(d, False);
  }
};

NSPanel::NSPanel(NSRect contentRect, NSWindowStyleMask style, NSBackingStoreType, bool)
    : m_frame(contentRect), m_style(style), m_impl{std::make_unique<impl_t>()} {
  macsim::appkit::on_main([&] {
    auto* server = panel_server_t::get();
    const int width = static_cast<int>(contentRect.size.width);
    const int height = static_cast<int>(contentRect.size.height);
    if (server == nullptr || width <= 0 || height <= 0) {
      return;
    }
    Display* d = server->display();
    const auto screens = NSScreen::screens();
    const double first_height = screens.empty() ? contentRect.size.height : screens.front().frame().size.height;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                            KeyReleaseMask | ExposureMask;
    const int x = static_cast<int>(contentRect.origin.x);
    const int y = static_cast<int>(first_height - (contentRect.origin.y + contentRect.size.height));
    const Window window = XCreateWindow(d, server->root(), x, y, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                        CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                                        &attributes);
    if (window == 0) {
      return;
    }
    // The owner process, as the window lists and the capture stand-in read it.
    const long pid = ::getpid();
    XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XClassHint hint{const_cast<char*>("panel"), const_cast<char*>("NSPanel")};
    XSetClassHint(d, window, &hint);
    XShapeCombineRectangles(d, window, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    m_impl->window = window;
    m_impl->set_input_shape(*this);
    server->add_panel(window, this);
    XSync(d, False);
  });
}

NSPanel::~NSPanel() {
  if (m_impl->commit_observer != 0) {
    CATransaction::macsim_removeCommitObserver(m_impl->commit_observer);
  }
  const Window window = m_impl->window;
  if (window == 0) {
    return;
  }
  // The window goes on the main thread; from elsewhere without waiting for it.
  auto destroy = [window] {
    if (auto* server = panel_server_t::get()) {
      server->remove_panel(window);
      XDestroyWindow(server->display(), window);
      XSync(server->display(), False);
    }
  };
  if (pthread_main_np()) {
    destroy();
  } else {
    if (auto* server = panel_server_t::get(); server != nullptr) {
      dispatch_sync(dispatch_get_main_queue(), [server, window] { server->remove_panel(window); });
    }
    dispatch_async(dispatch_get_main_queue(), destroy);
  }
}

std::int64_t NSPanel::windowNumber() const {
  return static_cast<std::int64_t>(m_impl->window);
}

void NSPanel::setIgnoresMouseEvents(bool ignores) {
  m_ignores_mouse = ignores;
  macsim::appkit::on_main([&] {
    m_impl->set_input_shape(*this);
    m_impl->update_grab(*this);
  });
}

void NSPanel::setContentView(std::shared_ptr<NSView> view) {
  m_view = std::move(view);
  if (m_impl->commit_observer == 0) {
    std::weak_ptr<NSPanel> weak = weak_from_this();
    m_impl->commit_observer = CATransaction::macsim_onCommit([weak] {
      auto repaint = [weak] {
        if (auto panel = weak.lock()) {
          panel->m_impl->repaint_queued = false;
          panel->display();
        }
      };
      if (pthread_main_np()) {
        repaint();
      } else if (auto panel = weak.lock()) {
        dispatch_async(dispatch_get_main_queue(), repaint);
      }
    });
  }
}

void NSPanel::orderFrontRegardless() {
  macsim::appkit::on_main([&] {
    if (m_impl->window == 0) return;
    m_visible = true;
    XMapRaised(impl_t::dpy(), m_impl->window);
    XSync(impl_t::dpy(), False);
    m_impl->update_grab(*this);
    m_impl->paint(*this);
    panel_server_t::get()->pump();
  });
}

void NSPanel::orderOut() {
  macsim::appkit::on_main([&] {
    if (m_impl->window == 0) return;
    m_visible = false;
    m_impl->update_grab(*this);
    XUnmapWindow(impl_t::dpy(), m_impl->window);
    XSync(impl_t::dpy(), False);
    panel_server_t::get()->pump();
  });
}

void NSPanel::makeKeyWindow() {
  if (!canBecomeKeyWindow()) {
    return;
  }
  macsim::appkit::on_main([&] {
    if (m_impl->window == 0 || !m_visible) return;
    XSetInputFocus(impl_t::dpy(), m_impl->window, RevertToPointerRoot, CurrentTime);
    XSync(impl_t::dpy(), False);
  });
}

bool NSPanel::isKeyWindow() const {
  bool key = false;
  macsim::appkit::on_main([&] {
    key = m_impl->window != 0 && panel_server_t::get()->focus() == m_impl->window;
  });
  return key;
}

bool NSPanel::makeFirstResponder(const std::shared_ptr<NSView>& view) {
  if (view && !view->acceptsFirstResponder()) {
    return false;
  }
  m_first_responder = view;
  return true;
}

void NSPanel::invalidateCursorRectsForView(const std::shared_ptr<NSView>& view) {
  if (!view) return;
  const auto rects = view->macsim_cursorRects();
  const bool crosshair = std::any_of(rects.begin(), rects.end(),
                                     [](const auto& r) { return r.cursor == NSView::cursor_e::crosshair; });
  m_cursor = crosshair ? NSView::cursor_e::crosshair : NSView::cursor_e::arrow;
  macsim::appkit::on_main([&] {
    if (m_impl->window == 0) return;
    Display* d = impl_t::dpy();
    if (crosshair) {
      XDefineCursor(d, m_impl->window, m_impl->crosshair_if(*this));
    } else {
      XUndefineCursor(d, m_impl->window);
    }
    if (m_impl->grabbed) {
      m_impl->update_grab(*this);
    }
    XFlush(d);
  });
}

void NSPanel::close() {
  macsim::appkit::on_main([&] {
    if (m_impl->commit_observer != 0) {
      CATransaction::macsim_removeCommitObserver(m_impl->commit_observer);
      m_impl->commit_observer = 0;
    }
    if (m_impl->window == 0) return;
    auto* server = panel_server_t::get();
    server->remove_panel(m_impl->window);
    m_visible = false;
    m_impl->update_grab(*this);
    if (m_impl->crosshair != 0) {
      XFreeCursor(server->display(), m_impl->crosshair);
      m_impl->crosshair = 0;
    }
    XDestroyWindow(server->display(), m_impl->window);
    XSync(server->display(), False);
    m_impl->window = 0;
    m_visible = false;
  });
}

void NSPanel::display() {
  macsim::appkit::on_main([&] { m_impl->paint(*this); });
}
