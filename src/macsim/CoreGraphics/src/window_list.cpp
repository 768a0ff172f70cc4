// The window list over the X server's managed clients (see CGWindowList.h).

#include "CoreGraphics/CGWindowList.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <X11Support/X11Support.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

const CFStringRef kCGWindowNumber = CFSTR("kCGWindowNumber");
const CFStringRef kCGWindowLayer = CFSTR("kCGWindowLayer");
const CFStringRef kCGWindowAlpha = CFSTR("kCGWindowAlpha");
const CFStringRef kCGWindowIsOnscreen = CFSTR("kCGWindowIsOnscreen");
const CFStringRef kCGWindowBounds = CFSTR("kCGWindowBounds");
const CFStringRef kCGWindowName = CFSTR("kCGWindowName");
const CFStringRef kCGWindowOwnerName = CFSTR("kCGWindowOwnerName");
const CFStringRef kCGWindowOwnerPID = CFSTR("kCGWindowOwnerPID");

namespace {

namespace x11 = macsim::x11;

struct entry_t {
  std::uint32_t number = 0;
  std::int32_t layer = 0;
  double alpha = 1.0;
  bool on_screen = false;
  bool desktop_element = false;
  CGRect bounds{};
  std::string title;
  std::string owner_name;
  std::int32_t pid = 0;
};

// _NET_WM_WINDOW_OPACITY on the client (or the frame the window manager made for it):
// 0xffffffff is opaque.
std::optional<double> opacity(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<double> result;
  if (data != nullptr && format == 32 && count == 1) {
    const auto raw = static_cast<std::uint32_t>(*reinterpret_cast<unsigned long*>(data));
    result = static_cast<double>(raw) / 4294967295.0;
  }
  if (data != nullptr) {
    XFree(data);
  }
  return result;
}

std::int32_t layer_of(const x11::window_info_t& info) {
  const auto& type = info.window_type;
  if (type == "DESKTOP") {
    return kCGDesktopWindowLevel;
  }
  if (type == "DOCK") {
    return kCGDockWindowLevel;
  }
  if (type == "MENU" || type == "DROPDOWN_MENU" || type == "POPUP_MENU" || type == "TOOLTIP" ||
      type == "NOTIFICATION" || type == "COMBO" || type == "DND") {
    return kCGPopUpMenuWindowLevel;
  }
  if (info.above) {
    return kCGFloatingWindowLevel;
  }
  return kCGNormalWindowLevel;
}

// The process name the window server shows as the window's owner.
std::string process_name(std::int32_t pid) {
  if (pid <= 0) {
    return {};
  }
  std::ifstream in{"/proc/" + std::to_string(pid) + "/comm"};
  std::string name;
  std::getline(in, name);
  return name;
}

// Managed clients, front to back.
std::vector<entry_t> read_entries() {
  std::vector<entry_t> entries;
  const auto connection = x11::connection_t::open();
  if (!connection) {
    return entries;
  }
  Display* display = connection->get();
  auto clients = x11::client_list_stacking(display);
  std::reverse(clients.begin(), clients.end());
  for (const auto client : clients) {
    const auto info = x11::window_info(display, client);
    if (!info) {
      continue; // gone since the listing
    }
    entry_t entry;
    entry.number = static_cast<std::uint32_t>(info->id);
    entry.layer = layer_of(*info);
    entry.desktop_element = info->window_type == "DESKTOP";
    auto alpha = opacity(display, info->id);
    if (!alpha && info->frame != 0 && info->frame != info->id) {
      alpha = opacity(display, info->frame);
    }
    entry.alpha = alpha.value_or(1.0);
    entry.on_screen = info->viewable && !info->hidden && info->on_current_desktop;
    entry.bounds = CGRect{{static_cast<double>(info->x), static_cast<double>(info->y)},
                          {static_cast<double>(info->width), static_cast<double>(info->height)}};
    entry.title = info->title;
    entry.pid = info->pid;
    entry.owner_name = process_name(info->pid);
    if (entry.owner_name.empty()) {
      entry.owner_name = info->wm_class;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

CFNumberRef number_i32(std::int32_t value) {
  return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &value);
}

CFNumberRef number_f64(double value) {
  return CFNumberCreate(kCFAllocatorDefault, kCFNumberDoubleType, &value);
}

CFDictionaryRef to_dictionary(const entry_t& entry) {
  auto* dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 8, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
  const auto put = [dict](CFStringRef key, CFTypeRef value) {
    CFDictionarySetValue(dict, key, value);
    CFRelease(value);
  };
  put(kCGWindowNumber, number_i32(static_cast<std::int32_t>(entry.number)));
  put(kCGWindowLayer, number_i32(entry.layer));
  put(kCGWindowAlpha, number_f64(entry.alpha));
  put(kCGWindowIsOnscreen, number_i32(entry.on_screen ? 1 : 0));
  put(kCGWindowBounds, CGRectCreateDictionaryRepresentation(entry.bounds));
  if (!entry.title.empty()) {
    put(kCGWindowName,
        CFStringCreateWithCString(kCFAllocatorDefault, entry.title.c_str(), kCFStringEncodingUTF8));
  }
  put(kCGWindowOwnerName, CFStringCreateWithCString(kCFAllocatorDefault, entry.owner_name.c_str(),
                                                    kCFStringEncodingUTF8));
  put(kCGWindowOwnerPID, number_i32(entry.pid));
  return dict;
}

std::vector<entry_t> select(std::vector<entry_t> entries, CGWindowListOption option,
                            CGWindowID relative) {
  const auto relative_it =
      std::find_if(entries.begin(), entries.end(),
                   [relative](const entry_t& e) { return e.number == relative; });
  if ((option & kCGWindowListOptionIncludingWindow) != 0 &&
      (option &
       (kCGWindowListOptionOnScreenAboveWindow | kCGWindowListOptionOnScreenBelowWindow)) == 0) {
    // The one window alone, on screen or not.
    std::vector<entry_t> one;
    if (relative_it != entries.end()) {
      one.push_back(*relative_it);
    }
    return one;
  }
  std::vector<entry_t> out;
  const bool above = (option & kCGWindowListOptionOnScreenAboveWindow) != 0;
  const bool below = (option & kCGWindowListOptionOnScreenBelowWindow) != 0;
  const bool including = (option & kCGWindowListOptionIncludingWindow) != 0;
  const bool on_screen_only = (option & kCGWindowListOptionOnScreenOnly) != 0 || above || below;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (above || below) {
      if (relative_it == entries.end()) {
        break; // an unknown reference window lists nothing
      }
      const bool is_relative = it == relative_it;
      const bool in_front = it < relative_it;
      if (!(is_relative ? including : (above ? in_front : !in_front))) {
        continue;
      }
    }
    if (on_screen_only && !it->on_screen) {
      continue;
    }
    if ((option & kCGWindowListExcludeDesktopElements) != 0 && it->desktop_element) {
      continue;
    }
    out.push_back(*it);
  }
  return out;
}

bool read_double(CFDictionaryRef dict, const char* key, double& out) {
  const auto* value = CFDictionaryGetValue(dict, CFSTR(key));
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) {
    return false;
  }
  return CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &out) != 0;
}

} // namespace

CFArrayRef CGWindowListCopyWindowInfo(CGWindowListOption option, CGWindowID relative_to_window) {
  const auto entries = select(read_entries(), option, relative_to_window);
  std::vector<const void*> values;
  values.reserve(entries.size());
  for (const auto& entry : entries) {
    values.push_back(to_dictionary(entry));
  }
  auto array = CFArrayCreate(kCFAllocatorDefault, values.data(),
                             static_cast<CFIndex>(values.size()), &kCFTypeArrayCallBacks);
  for (const auto* value : values) {
    CFRelease(value);
  }
  return array;
}

CFDictionaryRef CGRectCreateDictionaryRepresentation(CGRect rect) {
  const char* keys[] = {"X", "Y", "Width", "Height"};
  const double values[] = {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
  auto* dict = CFDictionaryCreateMutable(kCFAllocatorDefault, 4, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
  for (int i = 0; i < 4; ++i) {
    auto number = number_f64(values[i]);
    CFDictionarySetValue(dict, CFSTR(keys[i]), number);
    CFRelease(number);
  }
  return dict;
}

bool CGRectMakeWithDictionaryRepresentation(CFDictionaryRef dict, CGRect* rect) {
  if (dict == nullptr || rect == nullptr || CFGetTypeID(dict) != CFDictionaryGetTypeID()) {
    return false;
  }
  CGRect out{};
  if (!read_double(dict, "X", out.origin.x) || !read_double(dict, "Y", out.origin.y) ||
      !read_double(dict, "Width", out.size.width) ||
      !read_double(dict, "Height", out.size.height)) {
    return false;
  }
  *rect = out;
  return true;
}

CGRect CGRectUnion(CGRect a, CGRect b) {
  const auto empty = [](const CGRect& r) { return r.size.width <= 0 || r.size.height <= 0; };
  if (empty(a)) {
    return b;
  }
  if (empty(b)) {
    return a;
  }
  const double left = std::min(a.origin.x, b.origin.x);
  const double top = std::min(a.origin.y, b.origin.y);
  const double right = std::max(a.origin.x + a.size.width, b.origin.x + b.size.width);
  const double bottom = std::max(a.origin.y + a.size.height, b.origin.y + b.size.height);
  return CGRect{{left, top}, {right - left, bottom - top}};
}

bool CGRectContainsPoint(CGRect rect, CGPoint point) {
  return point.x >= rect.origin.x && point.y >= rect.origin.y &&
         point.x < rect.origin.x + rect.size.width && point.y < rect.origin.y + rect.size.height;
}

CGError CGGetDisplaysWithPoint(CGPoint point, std::uint32_t max_displays,
                               CGDirectDisplayID* displays, std::uint32_t* matching_count) {
  std::uint32_t count = 0;
  if (const auto error = CGGetActiveDisplayList(0, nullptr, &count); error != kCGErrorSuccess) {
    return error;
  }
  std::vector<CGDirectDisplayID> active(count);
  if (count != 0) {
    if (const auto error = CGGetActiveDisplayList(count, active.data(), &count);
        error != kCGErrorSuccess) {
      return error;
    }
    active.resize(count);
  }
  std::uint32_t matched = 0;
  for (const auto id : active) {
    if (!CGRectContainsPoint(CGDisplayBounds(id), point)) {
      continue;
    }
    if (displays != nullptr && matched < max_displays) {
      displays[matched] = id;
    }
    ++matched;
    if (displays != nullptr && matched >= max_displays) {
      break;
    }
  }
  if (matching_count != nullptr) {
    *matching_count = matched;
  }
  return kCGErrorSuccess;
}
