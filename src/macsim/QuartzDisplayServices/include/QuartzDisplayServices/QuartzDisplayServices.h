#pragma once
// Linux stand-in for the CoreGraphics display services: display lists, display modes and
// display properties. Answers come from the current display backend
// (macsim_display_backend.h).

#include <CoreFoundation/CoreFoundation.h>
#include <QuartzDisplayServices/CGGeometry.h>

#include <cstddef>
#include <cstdint>

namespace macsim::display {
class mode_object_t;
}

using CGDirectDisplayID = std::uint32_t;
using CGDisplayCount = std::uint32_t;
using CGDisplayModeRef = const macsim::display::mode_object_t*;

using CGError = std::int32_t;
enum : CGError {
  kCGErrorSuccess = 0,
  kCGErrorFailure = 1000,
  kCGErrorIllegalArgument = 1001,
  kCGErrorInvalidConnection = 1002,
  kCGErrorInvalidContext = 1003,
  kCGErrorCannotComplete = 1004,
  kCGErrorNotImplemented = 1006,
  kCGErrorRangeCheck = 1007,
  kCGErrorTypeCheck = 1008,
  kCGErrorInvalidOperation = 1010,
  kCGErrorNoneAvailable = 1011,
};

inline constexpr CGDirectDisplayID kCGNullDirectDisplay = 0;

// With a null list the count is the number of displays; otherwise up to max_displays ids
// are written and the count is how many.
CGError CGGetActiveDisplayList(std::uint32_t max_displays, CGDirectDisplayID* active_displays,
                               std::uint32_t* display_count);
CGError CGGetOnlineDisplayList(std::uint32_t max_displays, CGDirectDisplayID* online_displays,
                               std::uint32_t* display_count);

CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID display);
// An array of CGDisplayModeRef; null for an unknown display.
CFArrayRef CGDisplayCopyAllDisplayModes(CGDirectDisplayID display, CFDictionaryRef options);
CGDisplayModeRef CGDisplayModeRetain(CGDisplayModeRef mode);
void CGDisplayModeRelease(CGDisplayModeRef mode);
std::size_t CGDisplayModeGetPixelWidth(CGDisplayModeRef mode);
std::size_t CGDisplayModeGetPixelHeight(CGDisplayModeRef mode);
std::size_t CGDisplayModeGetWidth(CGDisplayModeRef mode);
std::size_t CGDisplayModeGetHeight(CGDisplayModeRef mode);
double CGDisplayModeGetRefreshRate(CGDisplayModeRef mode);
bool CGDisplayModeIsUsableForDesktopGUI(CGDisplayModeRef mode);
// The mode's I/O flags: valid and safe always, and the native bit for the display's own
// resolution.
inline constexpr std::uint32_t kDisplayModeValidFlag = 0x00000001;
inline constexpr std::uint32_t kDisplayModeSafeFlag = 0x00000002;
inline constexpr std::uint32_t kDisplayModeNativeFlag = 0x02000000;
std::uint32_t CGDisplayModeGetIOFlags(CGDisplayModeRef mode);
CGError CGDisplaySetDisplayMode(CGDirectDisplayID display, CGDisplayModeRef mode,
                                CFDictionaryRef options);

CGRect CGDisplayBounds(CGDirectDisplayID display);
std::size_t CGDisplayPixelsWide(CGDirectDisplayID display);
bool CGDisplayIsMain(CGDirectDisplayID display);
bool CGDisplayIsBuiltin(CGDirectDisplayID display);
bool CGDisplayIsActive(CGDirectDisplayID display);
bool CGDisplayIsOnline(CGDirectDisplayID display);
CGDirectDisplayID CGDisplayMirrorsDisplay(CGDirectDisplayID display);
std::uint32_t CGDisplayVendorNumber(CGDirectDisplayID display);
std::uint32_t CGDisplayModelNumber(CGDirectDisplayID display);
std::uint32_t CGDisplaySerialNumber(CGDirectDisplayID display);
std::uint32_t CGDisplayUnitNumber(CGDirectDisplayID display);
