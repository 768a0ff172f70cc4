#include "CoreGraphics/CGEvent.h"

#include <X11/Xlib.h>
#include <X11Support/X11Support.h>

#include "event_object.h"

CFTypeID CGEventGetTypeID() {
  static const CFTypeID id = macsim::cf::registerTypeId();
  return id;
}

CGEventRef CGEventCreate(CGEventSourceRef source) {
  const auto connection = macsim::x11::connection_t::open();
  if (!connection) {
    // An event made on a source is a blank to be filled in and posted: it exists even
    // when there is no pointer to read.
    return source != nullptr ? new macsim::cg::event_t{CGPoint{0.0, 0.0}} : nullptr;
  }
  Window root_return = 0;
  Window child = 0;
  int root_x = 0;
  int root_y = 0;
  int win_x = 0;
  int win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(connection->get(), connection->root(), &root_return, &child, &root_x, &root_y,
                     &win_x, &win_y, &mask)) {
    return nullptr; // the pointer is on another screen
  }
  return new macsim::cg::event_t{CGPoint{static_cast<double>(root_x), static_cast<double>(root_y)}};
}

CGPoint CGEventGetLocation(CGEventRef event) {
  return event != nullptr ? event->location : CGPoint{0.0, 0.0};
}
