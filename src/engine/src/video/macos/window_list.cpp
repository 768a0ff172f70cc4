#include "video/macos/window_list.h"

#include <AppKit/NSRunningApplication.h>
#include <CoreGraphics/CGWindowList.h>
#include <libproc/libproc.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <mutex>

namespace platf {
namespace {

desktop_rect_t from_cg(const CGRect& r) {
  return desktop_rect_t{r.origin.x, r.origin.y, r.size.width, r.size.height};
}

// The main display: the one that says so, else the first active one.
CGDirectDisplayID main_display() {
  std::uint32_t count = 0;
  if (CGGetActiveDisplayList(0, nullptr, &count) != kCGErrorSuccess || count == 0) {
    return kCGNullDirectDisplay;
  }
  std::vector<CGDirectDisplayID> ids(count);
  if (CGGetActiveDisplayList(count, ids.data(), &count) != kCGErrorSuccess || count == 0) {
    return kCGNullDirectDisplay;
  }
  ids.resize(count);
  const auto main =
      std::find_if(ids.begin(), ids.end(), [](auto id) { return CGDisplayIsMain(id); });
  return main != ids.end() ? *main : ids.front();
}

// Halves away from zero, as std::lround does, kept in range.
std::int32_t round_i32(double value) {
  return static_cast<std::int32_t>(std::lround(value));
}

} // namespace

desktop_rect_t active_desktop_bounds(std::uint32_t display) {
  std::uint32_t count = 0;
  if (CGGetActiveDisplayList(0, nullptr, &count) != kCGErrorSuccess || count == 0) {
    return from_cg(CGDisplayBounds(display));
  }
  std::vector<CGDirectDisplayID> ids(count);
  if (CGGetActiveDisplayList(count, ids.data(), &count) != kCGErrorSuccess || count == 0) {
    return from_cg(CGDisplayBounds(display));
  }
  ids.resize(count);
  CGRect bounds = CGDisplayBounds(ids.front());
  for (std::size_t i = 1; i < ids.size(); ++i) {
    bounds = CGRectUnion(bounds, CGDisplayBounds(ids[i]));
  }
  return from_cg(bounds);
}

namespace macos_window {
namespace {

constexpr std::array<std::string_view, 9> hidden_bundles{
    "com.apple.dock",
    "com.apple.WindowManager",
    "com.apple.controlcenter",
    "com.apple.notificationcenterui",
    "com.apple.systemuiserver",
    "com.apple.Spotlight",
    "com.apple.loginwindow",
    "com.apple.screencaptureui",
    "com.apple.wallpaper.agent",
};
constexpr std::array<std::string_view, 6> hidden_executables{
    "tallowfen-engine", "tallowfen-link-client", "tallowfen-app",
    "Tallowfen",        "Tallowfen Player",      "Window Server",
};

constexpr double min_shareable_points = 40.0;
constexpr auto cache_lifetime = std::chrono::milliseconds{50};

std::string string_of(CFTypeRef value) {
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) {
    return {};
  }
  const auto string = static_cast<CFStringRef>(value);
  if (const char* direct = CFStringGetCStringPtr(string, kCFStringEncodingUTF8)) {
    return direct;
  }
  const CFIndex length = CFStringGetLength(string);
  CFIndex used = 0;
  CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false, nullptr, 0,
                   &used);
  std::string out(static_cast<std::size_t>(used), '\0');
  CFStringGetBytes(string, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false,
                   reinterpret_cast<UInt8*>(out.data()), used, &used);
  out.resize(static_cast<std::size_t>(used));
  return out;
}

template <typename T> bool number_of(CFTypeRef value, CFNumberType type, T& out) {
  if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) {
    return false;
  }
  return CFNumberGetValue(static_cast<CFNumberRef>(value), type, &out) != 0;
}

std::string last_path_component(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

window_info_t to_info(CFDictionaryRef dict, bool with_app) {
  window_info_t info;
  std::int32_t number = 0;
  number_of(CFDictionaryGetValue(dict, kCGWindowNumber), kCFNumberSInt32Type, number);
  info.id = static_cast<std::uint32_t>(number);
  number_of(CFDictionaryGetValue(dict, kCGWindowLayer), kCFNumberSInt32Type, info.layer);
  if (!number_of(CFDictionaryGetValue(dict, kCGWindowAlpha), kCFNumberDoubleType, info.alpha)) {
    info.alpha = 1.0;
  }
  std::int32_t on_screen = 0;
  number_of(CFDictionaryGetValue(dict, kCGWindowIsOnscreen), kCFNumberSInt32Type, on_screen);
  info.on_screen = on_screen != 0;
  CGRect bounds{};
  const auto* bounds_dict =
      static_cast<CFDictionaryRef>(CFDictionaryGetValue(dict, kCGWindowBounds));
  if (bounds_dict != nullptr && CGRectMakeWithDictionaryRepresentation(bounds_dict, &bounds)) {
    info.bounds = from_cg(bounds);
  }
  info.title = string_of(CFDictionaryGetValue(dict, kCGWindowName));
  info.app_name = string_of(CFDictionaryGetValue(dict, kCGWindowOwnerName));
  number_of(CFDictionaryGetValue(dict, kCGWindowOwnerPID), kCFNumberSInt32Type, info.pid);

  if (with_app) {
    if (auto app = NSRunningApplication::runningApplicationWithProcessIdentifier(info.pid)) {
      info.bundle_id = app->bundleIdentifier().value_or("");
      if (app->executableURL()) {
        info.exe = last_path_component(*app->executableURL());
      }
      if (!app->localizedName().empty()) {
        info.app_name = app->localizedName();
      }
    }
  }
  return info;
}

struct cache_t {
  std::mutex mutex;
  std::vector<window_info_t> windows;
  std::chrono::steady_clock::time_point read_at{};
  // Not yet read. An empty desktop is a valid reading and is cached like any other, so
  // the window server is asked at most once per lifetime however often callers ask.
  bool filled = false;
};

cache_t& cache() {
  static cache_t instance;
  return instance;
}

} // namespace

bool is_hidden_app(std::string_view bundle_id, std::string_view exe) {
  if (bundle_id.size() >= product_bundle_prefix.size() &&
      bundle_id.substr(0, product_bundle_prefix.size()) == product_bundle_prefix) {
    return true;
  }
  if (std::find(hidden_bundles.begin(), hidden_bundles.end(), bundle_id) != hidden_bundles.end()) {
    return true;
  }
  return std::find(hidden_executables.begin(), hidden_executables.end(), exe) !=
         hidden_executables.end();
}

bool is_shareable(const window_info_t& info, std::int32_t own_pid) {
  if (info.id == 0 || info.pid == own_pid || info.title.empty() || info.layer != 0 ||
      !(info.alpha > 0.0) || info.bounds.width < min_shareable_points ||
      info.bounds.height < min_shareable_points) {
    return false;
  }
  return !is_hidden_app(info.bundle_id, info.exe);
}

crop_rect_t to_virtual(const rect_t& window, const rect_t& desktop) {
  return crop_rect_t{round_i32(window.x - desktop.x), round_i32(window.y - desktop.y),
                     round_i32(window.width), round_i32(window.height)};
}

std::optional<std::uint32_t> hit_window(const std::vector<window_info_t>& windows, double x,
                                        double y) {
  for (const auto& w : windows) {
    if (w.alpha > 0.0 && x >= w.bounds.x && y >= w.bounds.y && x < w.bounds.x + w.bounds.width &&
        y < w.bounds.y + w.bounds.height) {
      return w.id;
    }
  }
  return std::nullopt;
}

std::optional<window_info_t> front_window(const std::vector<window_info_t>& windows) {
  for (const auto& w : windows) {
    if (w.layer == 0 && w.alpha > 0.0 && w.bounds.width >= min_shareable_points &&
        w.bounds.height >= min_shareable_points) {
      return w;
    }
  }
  return std::nullopt;
}

std::int32_t even_pixels(double points, double scale) {
  auto v = static_cast<std::int64_t>(std::llround(points * scale));
  v -= v % 2;
  return static_cast<std::int32_t>(std::max<std::int64_t>(v, 2));
}

std::vector<window_info_t> read(std::uint32_t option, std::uint32_t relative, bool with_app) {
  std::vector<window_info_t> out;
  CFArrayRef list = CGWindowListCopyWindowInfo(option, relative);
  if (list == nullptr) {
    return out;
  }
  const CFIndex count = CFArrayGetCount(list);
  out.reserve(static_cast<std::size_t>(count));
  for (CFIndex i = 0; i < count; ++i) {
    const auto* dict = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i));
    if (dict != nullptr && CFGetTypeID(dict) == CFDictionaryGetTypeID()) {
      out.push_back(to_info(dict, with_app));
    }
  }
  CFRelease(list);
  return out;
}

std::optional<window_info_t> find(std::uint32_t id) {
  if (id == 0) {
    return std::nullopt;
  }
  auto windows = read(option_including_window, id, true);
  if (windows.empty() || windows.front().id != id) {
    return std::nullopt;
  }
  return std::move(windows.front());
}

std::vector<window_info_t> on_screen() {
  auto& c = cache();
  std::lock_guard lock{c.mutex};
  const auto now = std::chrono::steady_clock::now();
  if (!c.filled || now - c.read_at > cache_lifetime) {
    c.windows = read(option_on_screen, 0, false);
    c.read_at = now;
    c.filled = true;
  }
  return c.windows;
}

rect_t desktop() {
  return active_desktop_bounds(main_display());
}

std::uint32_t display_at(const rect_t& rect) {
  const CGPoint centre{rect.x + rect.width / 2.0, rect.y + rect.height / 2.0};
  CGDirectDisplayID id = 0;
  std::uint32_t count = 0;
  if (CGGetDisplaysWithPoint(centre, 1, &id, &count) != kCGErrorSuccess || count == 0) {
    return 0;
  }
  return id;
}

double backing_scale(const rect_t& rect) {
  const auto display = display_at(rect);
  if (display == 0) {
    return 1.0;
  }
  CGDisplayModeRef mode = CGDisplayCopyDisplayMode(display);
  if (mode == nullptr) {
    return 1.0;
  }
  const auto width = CGDisplayModeGetWidth(mode);
  const double scale = width == 0 ? 1.0
                                  : static_cast<double>(CGDisplayModeGetPixelWidth(mode)) /
                                        static_cast<double>(width);
  CGDisplayModeRelease(mode);
  return scale;
}

std::uint64_t process_start(std::int32_t pid) {
  if (pid <= 0) {
    return 0;
  }
  proc_bsdinfo info{};
  if (proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof(info)) !=
      static_cast<int>(sizeof(info))) {
    return 0;
  }
  return info.pbi_start_tvsec * 1000000 + info.pbi_start_tvusec;
}

} // namespace macos_window
} // namespace platf
