#pragma once
// The window server's global hot keys (application switching and the like), which a window
// turns off while it hands every key combination to the program. On the stand-in, turning
// them off grabs the keyboard for the SDL window with the keyboard focus (no other X client
// then sees a key), and turning them on lets it go.

#include <QuartzDisplayServices/QuartzDisplayServices.h>

#include <cstdint>

using CGSConnectionID = std::int32_t;
using CGSGlobalHotKeyOperatingMode = std::uint32_t;
inline constexpr CGSGlobalHotKeyOperatingMode kCGSGlobalHotKeyEnable = 0;
inline constexpr CGSGlobalHotKeyOperatingMode kCGSGlobalHotKeyDisable = 1;

CGSConnectionID _CGSDefaultConnection();
CGError CGSSetGlobalHotKeyOperatingMode(CGSConnectionID connection, CGSGlobalHotKeyOperatingMode mode);
CGError CGSGetGlobalHotKeyOperatingMode(CGSConnectionID connection, CGSGlobalHotKeyOperatingMode* mode);
