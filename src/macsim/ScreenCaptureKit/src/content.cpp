// Shareable content and content filters: the X monitors and the window manager's client
// windows (with the unmanaged windows a program owns above them, such as floating panels),
// or the built-in synthetic display without an X server.

#include <ScreenCaptureKit/ScreenCaptureKit.h>

#include <AppKit/NSRunningApplication.h>
#include <X11/Xlib.h>
#include <X11Support/X11Support.h>

#include "frame_source.h"

#include <algorithm>
#include <map>
#include <thread>

namespace {

std::shared_ptr<SCRunningApplication> application(pid_t pid) {
  auto app = std::make_shared<SCRunningApplication>();
  app->processID = pid;
  if (auto running = NSRunningApplication::runningApplicationWithProcessIdentifier(pid)) {
    app->bundleIdentifier = running->bundleIdentifier().value_or("");
    app->applicationName = running->localizedName();
  }
  return app;
}

std::shared_ptr<SCShareableContent> readContent(bool exclude_desktop, bool on_screen_only) {
  auto content = std::make_shared<SCShareableContent>();
  auto connection = macsim::x11::connection_t::open();
  if (!connection) {
    auto display = std::make_shared<SCDisplay>();
    display->displayID = macsim::sck::synthetic_display_id;
    display->width = macsim::sck::synthetic_width;
    display->height = macsim::sck::synthetic_height;
    display->frame = {{0, 0},
                      {static_cast<double>(display->width), static_cast<double>(display->height)}};
    content->displays.push_back(display);
    return content;
  }
  auto* x = connection->get();
  for (const auto& monitor : macsim::x11::monitors(x)) {
    auto display = std::make_shared<SCDisplay>();
    display->displayID = monitor.output_id;
    display->width = monitor.width;
    display->height = monitor.height;
    display->frame = {{static_cast<double>(monitor.x), static_cast<double>(monitor.y)},
                      {static_cast<double>(monitor.width), static_cast<double>(monitor.height)}};
    content->displays.push_back(display);
  }
  std::map<pid_t, std::shared_ptr<SCRunningApplication>> apps;
  const auto active = macsim::x11::active_window(x);
  auto clients = macsim::x11::client_list_stacking(x);
  std::reverse(clients.begin(), clients.end()); // front to back
  {
    // Override-redirect windows that name their process float above the managed ones.
    macsim::x11::error_trap_t trap{x};
    std::vector<macsim::x11::xid_t> unmanaged;
    for (const auto child : macsim::x11::root_children(x)) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(x, child, &attributes) && attributes.override_redirect &&
          attributes.c_class == InputOutput &&
          std::find(clients.begin(), clients.end(), child) == clients.end()) {
        unmanaged.insert(unmanaged.begin(), child); // front to back
      }
    }
    trap.sync();
    std::vector<macsim::x11::xid_t> owned;
    for (const auto id : unmanaged) {
      if (const auto info = macsim::x11::window_info(x, id); info && info->pid > 0) {
        owned.push_back(id);
      }
    }
    clients.insert(clients.begin(), owned.begin(), owned.end());
  }
  for (const auto id : clients) {
    const auto info = macsim::x11::window_info(x, id);
    if (!info || id > 0xFFFFFFFFUL) {
      continue;
    }
    if (exclude_desktop && (info->window_type == "DESKTOP" || info->window_type == "DOCK")) {
      continue;
    }
    const bool on_screen = info->viewable && !info->hidden && info->on_current_desktop;
    if (on_screen_only && !on_screen) {
      continue;
    }
    auto window = std::make_shared<SCWindow>();
    window->windowID = static_cast<CGWindowID>(id);
    window->frame = {{static_cast<double>(info->x), static_cast<double>(info->y)},
                     {static_cast<double>(info->width), static_cast<double>(info->height)}};
    window->title = info->title;
    window->windowLayer = info->above ? 3 : (info->below ? -1 : 0);
    window->isOnScreen = on_screen;
    window->isActive = id == active;
    if (info->pid > 0) {
      auto& app = apps[info->pid];
      if (!app) {
        app = application(info->pid);
        content->applications.push_back(app);
      }
      window->owningApplication = app;
    }
    content->windows.push_back(std::move(window));
  }
  return content;
}

} // namespace

void SCShareableContent::getShareableContentExcludingDesktopWindows(bool exclude_desktop_windows,
                                                                    bool on_screen_windows_only,
                                                                    handler_t handler) {
  std::thread{[=, handler = std::move(handler)] {
    handler(readContent(exclude_desktop_windows, on_screen_windows_only), std::nullopt);
  }}.detach();
}

std::shared_ptr<SCContentFilter>
SCContentFilter::initWithDisplay(std::shared_ptr<SCDisplay> display,
                                 std::vector<std::shared_ptr<SCWindow>> excluding_windows) {
  if (!display) {
    return nullptr;
  }
  auto filter = std::make_shared<SCContentFilter>();
  filter->m_display = std::move(display);
  filter->m_excluded = std::move(excluding_windows);
  return filter;
}

std::shared_ptr<SCContentFilter>
SCContentFilter::initWithDesktopIndependentWindow(std::shared_ptr<SCWindow> window) {
  if (!window) {
    return nullptr;
  }
  auto filter = std::make_shared<SCContentFilter>();
  filter->m_window = std::move(window);
  return filter;
}

CGRect SCContentFilter::contentRect() const {
  if (m_window) {
    return {{0, 0}, m_window->frame.size};
  }
  if (m_display) {
    return {{0, 0}, m_display->frame.size};
  }
  return {};
}
