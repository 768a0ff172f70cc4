#pragma once
// The window server's window list: one dictionary per window, front to back.
//
// Backed by the X server named by DISPLAY: the windows are the window manager's managed
// clients (EWMH stacking list), the window number is the client window's id, bounds are
// the client area in root coordinates (points equal pixels), the owner is the client's
// _NET_WM_PID, the alpha its _NET_WM_WINDOW_OPACITY and the layer follows its EWMH
// window type and state (normal 0, kept above 3, dock 20, menus and notifications 25,
// desktop windows the desktop layer). Without an X server the list is empty.
//
// kCGWindowIsOnscreen is a number (0 or 1) in this stand-in, which has no boolean type.

#include <CoreFoundation/CoreFoundation.h>
#include <QuartzDisplayServices/QuartzDisplayServices.h>

#include <cstdint>

using CGWindowID = std::uint32_t;
using CGWindowListOption = std::uint32_t;

inline constexpr CGWindowID kCGNullWindowID = 0;

enum : CGWindowListOption {
  kCGWindowListOptionAll = 0,
  kCGWindowListOptionOnScreenOnly = 1 << 0,
  kCGWindowListOptionOnScreenAboveWindow = 1 << 1,
  kCGWindowListOptionOnScreenBelowWindow = 1 << 2,
  kCGWindowListOptionIncludingWindow = 1 << 3,
  kCGWindowListExcludeDesktopElements = 1 << 4,
};

// Layers as the stand-in assigns them.
inline constexpr std::int32_t kCGNormalWindowLevel = 0;
inline constexpr std::int32_t kCGFloatingWindowLevel = 3;
inline constexpr std::int32_t kCGDockWindowLevel = 20;
inline constexpr std::int32_t kCGPopUpMenuWindowLevel = 101;
inline constexpr std::int32_t kCGDesktopWindowLevel = -2147483623;

// Dictionary keys.
extern const CFStringRef kCGWindowNumber;     // number (32-bit)
extern const CFStringRef kCGWindowLayer;      // number (32-bit)
extern const CFStringRef kCGWindowAlpha;      // number (double)
extern const CFStringRef kCGWindowIsOnscreen; // number 0 or 1
extern const CFStringRef kCGWindowBounds;     // dictionary X, Y, Width, Height
extern const CFStringRef kCGWindowName;       // string; absent when the window has no title
extern const CFStringRef kCGWindowOwnerName;  // string
extern const CFStringRef kCGWindowOwnerPID;   // number (32-bit)

// An array of window dictionaries (release it); `relative_to_window` is read by the
// above, below and including options.
CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to_window);

// Reads a bounds dictionary (X, Y, Width, Height); false when it is not one.
bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect);
CFDictionaryRef CGRectCreateDictionaryRepresentation(CGRect rect);
CGRect CGRectUnion(CGRect a, CGRect b);
bool CGRectContainsPoint(CGRect rect, CGPoint point);

// The active displays whose bounds contain `point`, up to `max_displays` of them.
CGError CGGetDisplaysWithPoint(CGPoint point, std::uint32_t max_displays,
                               CGDirectDisplayID* displays, std::uint32_t* matching_count);
