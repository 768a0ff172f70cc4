#include "AppKit/NSWindow.h"

// Kept apart from the shell windows so that code building views needs no window system.
std::shared_ptr<NSWindow> NSWindow::macsim_windowWithContentSize(NSSize size) {
  std::shared_ptr<NSWindow> window(new NSWindow(0));
  window->m_content_view = std::make_shared<NSView>(NSRect{{0, 0}, size});
  return window;
}
