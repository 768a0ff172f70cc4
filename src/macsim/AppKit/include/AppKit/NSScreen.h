#pragma once
// The screens. A frame is in screen points with the origin at the bottom left of the first
// screen. Without windows of its own (macsim_AppKit alone) a program's screens are the active
// displays of the display system (the CoreGraphics display stand-in, so the X server's XRandR
// outputs), the main display first. A program with the GL worker's windows
// (macsim_AppKitWindow) lists SDL's displays on that worker instead, as its windows see
// them; those screens carry no display number (kCGNullDirectDisplay), so that listing them
// leaves the display system alone. A window's own screen (NSWindow::screen) is numbered.
//
// With an X server the screens follow its XRandR monitors: a display whose output belongs to
// a monitor takes the monitor's name and area, and a monitor without an output (one made with
// `xrandr --setmonitor NAME GEOMETRY none`) is a screen of its own, numbered
// macsim_virtual_screen_base + its place among the monitors, after the displays.
//
// The device description holds "NSScreenNumber", the screen's CoreGraphics display id. The
// displays behind the stand-in show standard dynamic range only: every screen's extended
// dynamic range headroom is 1.0.

#include <QuartzDisplayServices/QuartzDisplayServices.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using NSRect = CGRect;

inline constexpr const char* NSScreenNumber = "NSScreenNumber";

class NSScreen {
public:
  // Empty when the display list cannot be read.
  static std::vector<NSScreen> screens();

  NSRect frame() const { return m_frame; }
  const std::map<std::string, std::uint32_t>& deviceDescription() const { return m_description; }
  CGFloat maximumPotentialExtendedDynamicRangeColorComponentValue() const { return 1.0; }
  // The monitor's name (empty when the X server does not name one).
  const std::string& localizedName() const { return m_name; }
  CGFloat backingScaleFactor() const { return 1.0; }

  // The stand-in's own: how the screen lists make their screens.
  NSScreen(NSRect frame, CGDirectDisplayID display, std::string name = {})
      : m_frame(frame), m_name(std::move(name)), m_description{{NSScreenNumber, display}} {}
  static constexpr std::uint32_t macsim_virtual_screen_base = 0x7E000000u;

private:
  NSRect m_frame;
  std::string m_name;
  std::map<std::string, std::uint32_t> m_description;
};
