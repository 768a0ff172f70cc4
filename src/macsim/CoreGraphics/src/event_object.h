#pragma once
// The object behind CGEventRef, shared by the pointer read-out and the posting calls. The
// posting calls set fields on events they are handed as CGEventRef (which this stand-in
// declares const), so those fields are mutable.

#include <CoreFoundation/macsim_object.h>

#include "CoreGraphics/CGEvent.h"
#include "CoreGraphics/CGEventPost.h"

#include <array>
#include <vector>

namespace macsim::cg {

class event_source_t final : public macsim::cf::object_t {
public:
  explicit event_source_t(CGEventSourceStateID state);
  CGEventSourceStateID state;
  mutable double suppression_interval = 0.25;
};

class event_t final : public macsim::cf::object_t {
public:
  explicit event_t(CGPoint location) : object_t{CGEventGetTypeID()}, location{location} {}

  mutable CGPoint location;
  mutable CGEventType type = kCGEventNull;
  mutable CGEventFlags flags = 0;
  mutable CGEventSourceRef source = nullptr; // not retained: the caller keeps it alive
  mutable bool key_down = false;
  mutable std::array<std::int64_t, 128> fields{};
  mutable std::vector<UniChar> unicode;
  mutable std::int32_t wheel1 = 0;
  mutable std::int32_t wheel2 = 0;
  mutable CGScrollEventUnit scroll_unit = kCGScrollEventUnitPixel;
};

} // namespace macsim::cg
