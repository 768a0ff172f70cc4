// Whether a stream gets a virtual display, and which: a pure function of the option, of
// whom the stream belongs to, of what the client asked for and of whether a physical
// display is active.
#include <algorithm>

#include "display/virtual_display.h"

namespace virtual_display {

display_mode_t requested_mode(const session_request_t& request) {
  display_mode_t mode{1920, 1080, 60000, request.hdr};
  if (request.width >= 1 && request.height >= 1) {
    mode.width = static_cast<std::uint32_t>(std::clamp(request.width, 640, 7680));
    mode.height = static_cast<std::uint32_t>(std::clamp(request.height, 360, 4320));
  }
  if (request.fps >= 1) {
    // Up to 1000 the client speaks hertz, above it millihertz.
    const std::int64_t millihertz =
        request.fps <= 1000 ? std::int64_t{request.fps} * 1000 : std::int64_t{request.fps};
    mode.refresh_mhz =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(millihertz, 24000, 500000));
  }
  return mode;
}

decision_t decide(mode_e mode, const session_request_t& request, bool display_active) {
  const auto no = [](std::string_view reason) {
    return decision_t{false, {}, prep_primary, reason};
  };
  if (mode == mode_e::off) {
    return no("virtual displays are off");
  }
  if (!request.owner) {
    if (display_active) {
      return no("guests never change the host's displays");
    }
    return {true, HEADLESS_GUEST_MODE, prep_primary, "no display is active (headless) for a guest"};
  }
  switch (mode) {
  case mode_e::private_:
    return {true, requested_mode(request), prep_only_display, "private mode"};
  case mode_e::extend:
    return {true, requested_mode(request), prep_primary, "extend mode"};
  default:
    break;
  }
  if (display_active) {
    return no("a display is active and the mode is headless");
  }
  return {true, requested_mode(request), prep_primary, "no display is active (headless)"};
}

} // namespace virtual_display
