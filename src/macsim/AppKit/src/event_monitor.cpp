// The key monitors and the pointer's location of programs with panels.
#include "panel_server.h"

#include <AppKit/NSEvent.h>
#include <AppKit/NSScreen.h>
#include <CoreGraphics/CGEvent.h>

using macsim::appkit::panel_server_t;

NSEvent::monitor_t NSEvent::addGlobalMonitorForEventsMatchingMask(NSEventMask mask,
                                                                  std::function<void(const NSEvent&)> handler) {
  NSEvent::monitor_t id = 0;
  if ((mask & NSEventMaskKeyDown) == 0 || !handler) {
    return id;
  }
  macsim::appkit::on_main([&] {
    if (auto* server = panel_server_t::get()) {
      id = server->add_global(std::move(handler));
    }
  });
  return id;
}

NSEvent::monitor_t NSEvent::addLocalMonitorForEventsMatchingMask(
    NSEventMask mask, std::function<std::shared_ptr<NSEvent>(std::shared_ptr<NSEvent>)> handler) {
  NSEvent::monitor_t id = 0;
  if ((mask & NSEventMaskKeyDown) == 0 || !handler) {
    return id;
  }
  macsim::appkit::on_main([&] {
    if (auto* server = panel_server_t::get()) {
      id = server->add_local(std::move(handler));
    }
  });
  return id;
}

void NSEvent::removeMonitor(NSEvent::monitor_t monitor) {
  if (monitor == 0) {
    return;
  }
  macsim::appkit::on_main([&] {
    if (auto* server = panel_server_t::get()) {
      server->remove_monitor(monitor);
    }
  });
}

// Weak: the shell windows' definition (macsim_AppKitWindow), where a program links it, takes
// the place of this one.
__attribute__((weak)) NSPoint NSEvent::mouseLocation() {
  CGEventRef event = CGEventCreate(nullptr);
  if (event == nullptr) {
    return NSPoint{0, 0};
  }
  const CGPoint p = CGEventGetLocation(event);
  CFRelease(event);
  const auto screens = NSScreen::screens();
  const double first_height = screens.empty() ? 0.0 : screens.front().frame().size.height;
  return NSPoint{p.x, first_height - p.y};
}
