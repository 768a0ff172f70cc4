#include <QuartzDisplayServices/QuartzDisplayServices.h>
#include <QuartzDisplayServices/macsim_display_backend.h>

#include <CoreFoundation/macsim_object.h>

#include <algorithm>
#include <vector>

namespace macsim::display {

class mode_object_t : public cf::object_t {
public:
  mode_object_t(std::uint32_t display, display_mode_t mode)
      : cf::object_t{typeId()}, display{display}, mode{mode} {}
  static CFTypeID typeId() {
    static const CFTypeID id = cf::registerTypeId();
    return id;
  }
  std::uint32_t display;
  display_mode_t mode;
};

namespace {
CGError copyList(bool online, std::uint32_t max_displays, CGDirectDisplayID* displays,
                 std::uint32_t* display_count) {
  if (display_count == nullptr) {
    return kCGErrorIllegalArgument;
  }
  *display_count = 0;
  std::vector<std::uint32_t> ids;
  const auto error = currentBackend()->displayList(online, ids);
  if (error != kCGErrorSuccess) {
    return error;
  }
  if (displays == nullptr) {
    *display_count = static_cast<std::uint32_t>(ids.size());
    return kCGErrorSuccess;
  }
  const auto count = std::min<std::size_t>(ids.size(), max_displays);
  std::copy_n(ids.begin(), count, displays);
  *display_count = static_cast<std::uint32_t>(count);
  return kCGErrorSuccess;
}

display_info_t infoOf(CGDirectDisplayID display) {
  return currentBackend()->info(display).value_or(display_info_t{});
}
} // namespace

} // namespace macsim::display

using namespace macsim::display;

CGError CGGetActiveDisplayList(std::uint32_t max_displays, CGDirectDisplayID* active_displays,
                               std::uint32_t* display_count) {
  return copyList(false, max_displays, active_displays, display_count);
}

CGError CGGetOnlineDisplayList(std::uint32_t max_displays, CGDirectDisplayID* online_displays,
                               std::uint32_t* display_count) {
  return copyList(true, max_displays, online_displays, display_count);
}

CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID display) {
  const auto mode = currentBackend()->currentMode(display);
  return mode ? new mode_object_t{display, *mode} : nullptr;
}

CFArrayRef CGDisplayCopyAllDisplayModes(CGDirectDisplayID display, CFDictionaryRef) {
  const auto modes = currentBackend()->modes(display);
  if (!modes) {
    return nullptr;
  }
  std::vector<const void*> values;
  for (const auto& mode : *modes) {
    values.push_back(new mode_object_t{display, mode});
  }
  CFArrayRef array = CFArrayCreate(nullptr, values.data(), static_cast<CFIndex>(values.size()),
                                   &kCFTypeArrayCallBacks);
  for (const auto* value : values) {
    CFRelease(value); // the array holds them now
  }
  return array;
}

CGDisplayModeRef CGDisplayModeRetain(CGDisplayModeRef mode) {
  if (mode != nullptr) {
    CFRetain(mode);
  }
  return mode;
}

void CGDisplayModeRelease(CGDisplayModeRef mode) {
  if (mode != nullptr) {
    CFRelease(mode);
  }
}

std::size_t CGDisplayModeGetPixelWidth(CGDisplayModeRef mode) {
  return mode->mode.pixel_width;
}
std::size_t CGDisplayModeGetPixelHeight(CGDisplayModeRef mode) {
  return mode->mode.pixel_height;
}
std::size_t CGDisplayModeGetWidth(CGDisplayModeRef mode) {
  return mode->mode.width;
}
std::size_t CGDisplayModeGetHeight(CGDisplayModeRef mode) {
  return mode->mode.height;
}
double CGDisplayModeGetRefreshRate(CGDisplayModeRef mode) {
  return mode->mode.refresh_rate;
}
bool CGDisplayModeIsUsableForDesktopGUI(CGDisplayModeRef mode) {
  return mode->mode.usable_for_desktop;
}
std::uint32_t CGDisplayModeGetIOFlags(CGDisplayModeRef mode) {
  return kDisplayModeValidFlag | kDisplayModeSafeFlag | (mode->mode.native ? kDisplayModeNativeFlag : 0);
}

CGError CGDisplaySetDisplayMode(CGDirectDisplayID display, CGDisplayModeRef mode, CFDictionaryRef) {
  if (mode == nullptr || mode->display != display) {
    return kCGErrorIllegalArgument;
  }
  return currentBackend()->setMode(display, mode->mode.id);
}

CGRect CGDisplayBounds(CGDirectDisplayID display) {
  const auto info = infoOf(display);
  return CGRect{{info.x, info.y}, {info.width, info.height}};
}

std::size_t CGDisplayPixelsWide(CGDirectDisplayID display) {
  return infoOf(display).pixels_wide;
}
bool CGDisplayIsMain(CGDirectDisplayID display) {
  return infoOf(display).main;
}
bool CGDisplayIsBuiltin(CGDirectDisplayID display) {
  return infoOf(display).builtin;
}
bool CGDisplayIsActive(CGDirectDisplayID display) {
  return infoOf(display).active;
}
bool CGDisplayIsOnline(CGDirectDisplayID display) {
  return infoOf(display).online;
}
CGDirectDisplayID CGDisplayMirrorsDisplay(CGDirectDisplayID display) {
  return infoOf(display).mirrors;
}
std::uint32_t CGDisplayVendorNumber(CGDirectDisplayID display) {
  return infoOf(display).vendor;
}
std::uint32_t CGDisplayModelNumber(CGDirectDisplayID display) {
  return infoOf(display).model;
}
std::uint32_t CGDisplaySerialNumber(CGDirectDisplayID display) {
  return infoOf(display).serial;
}
std::uint32_t CGDisplayUnitNumber(CGDirectDisplayID display) {
  return infoOf(display).unit;
}
