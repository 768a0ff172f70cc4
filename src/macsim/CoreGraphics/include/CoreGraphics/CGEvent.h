#pragma once
// Events as far as reading the pointer goes: an event made without a source carries the
// pointer's current location in global display coordinates (the X server's pointer in
// root coordinates). Release events with CFRelease.

#include <CoreFoundation/CoreFoundation.h>
#include <QuartzDisplayServices/QuartzDisplayServices.h>

namespace macsim::cg {
class event_t;
class event_source_t;
} // namespace macsim::cg

using CGEventRef = const macsim::cg::event_t*;
using CGEventSourceRef = const macsim::cg::event_source_t*;

// Null when no X server can be reached.
CGEventRef CGEventCreate(CGEventSourceRef source);
CGPoint CGEventGetLocation(CGEventRef event);
CFTypeID CGEventGetTypeID();
