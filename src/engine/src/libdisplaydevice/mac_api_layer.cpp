#include "libdisplaydevice/mac_api_layer.h"

#include "libdisplaydevice/logging.h"
#include "libdisplaydevice/mac_utils.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKit.h>
#include <QuartzDisplayServices/QuartzDisplayServices.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <utility>

namespace display_device {
namespace {

// Owns one CoreFoundation object; a null handle releases nothing.
template <typename Ref> class cf_ref_t {
public:
  explicit cf_ref_t(Ref ref = nullptr) : m_ref{ref} {}
  ~cf_ref_t() {
    if (m_ref != nullptr) {
      CFRelease(m_ref);
    }
  }
  cf_ref_t(const cf_ref_t&) = delete;
  cf_ref_t& operator=(const cf_ref_t&) = delete;
  cf_ref_t(cf_ref_t&& other) noexcept : m_ref{std::exchange(other.m_ref, nullptr)} {}
  cf_ref_t& operator=(cf_ref_t&& other) noexcept {
    std::swap(m_ref, other.m_ref);
    return *this;
  }
  Ref get() const { return m_ref; }
  explicit operator bool() const { return m_ref != nullptr; }

private:
  Ref m_ref;
};

// Owns one IOKit object (iterator or service).
class io_ref_t {
public:
  explicit io_ref_t(io_object_t object = 0) : m_object{object} {}
  ~io_ref_t() {
    if (m_object != 0) {
      IOObjectRelease(m_object);
    }
  }
  io_ref_t(const io_ref_t&) = delete;
  io_ref_t& operator=(const io_ref_t&) = delete;
  io_object_t get() const { return m_object; }

private:
  io_object_t m_object;
};

constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t clampU32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, u32_max));
}

// Rounds halves away from zero and saturates at the unsigned 64-bit range.
std::uint64_t roundToU64(double value) {
  const double rounded = std::round(value);
  if (!(rounded > 0.0)) {
    return 0;
  }
  if (rounded >= 18446744073709551615.0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(rounded);
}

std::int32_t roundToI32(double value) {
  const double rounded = std::round(value);
  if (!(rounded == rounded)) {
    return 0;
  }
  return static_cast<std::int32_t>(std::clamp<double>(
      rounded, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::optional<MacDisplayMode> convertMode(CGDisplayModeRef mode) {
  std::size_t width = CGDisplayModeGetPixelWidth(mode);
  std::size_t height = CGDisplayModeGetPixelHeight(mode);
  if (width == 0 || height == 0) {
    width = CGDisplayModeGetWidth(mode);
    height = CGDisplayModeGetHeight(mode);
  }
  if (width == 0 || height == 0) {
    return std::nullopt;
  }

  MacDisplayMode converted;
  converted.resolution = {clampU32(width), clampU32(height)};
  converted.refresh_rate = {0, 1};
  const double rate = CGDisplayModeGetRefreshRate(mode);
  if (std::isfinite(rate) && rate > 0.0) {
    // Millihertz over 1000, reduced: 59.94 Hz becomes 2997/50.
    const std::uint64_t millihertz = roundToU64(rate * 1000.0);
    if (millihertz != 0) {
      const std::uint64_t divisor = std::gcd(millihertz, std::uint64_t{1000});
      converted.refresh_rate = {clampU32(millihertz / divisor),
                                static_cast<std::uint32_t>(1000 / divisor)};
    }
  }
  return converted;
}

// Calls fn for every usable, convertible mode of the display, in the system's order,
// until fn returns false. False when the display's modes cannot be copied.
template <typename Fn> bool forEachMode(std::uint32_t display, Fn&& fn) {
  cf_ref_t<CFArrayRef> modes{CGDisplayCopyAllDisplayModes(display, nullptr)};
  if (!modes) {
    return false;
  }
  const CFIndex count = CFArrayGetCount(modes.get());
  for (CFIndex i = 0; i < count; ++i) {
    const auto mode = static_cast<CGDisplayModeRef>(CFArrayGetValueAtIndex(modes.get(), i));
    if (mode == nullptr || !CGDisplayModeIsUsableForDesktopGUI(mode)) {
      continue;
    }
    const auto converted = convertMode(mode);
    if (converted && !fn(mode, *converted)) {
      break;
    }
  }
  return true;
}

std::string stringText(CFStringRef string) {
  if (string == nullptr) {
    return {};
  }
  if (const char* direct = CFStringGetCStringPtr(string, kCFStringEncodingUTF8)) {
    return direct;
  }
  const CFIndex length = CFStringGetLength(string);
  const CFRange range = CFRangeMake(0, length);
  CFIndex needed = 0;
  if (CFStringGetBytes(string, range, kCFStringEncodingUTF8, 0, false, nullptr, 0, &needed) !=
      length) {
    return {};
  }
  std::string text(static_cast<std::size_t>(needed), '\0');
  CFIndex used = 0;
  if (CFStringGetBytes(string, range, kCFStringEncodingUTF8, 0, false,
                       reinterpret_cast<UInt8*>(text.data()), needed, &used) != length ||
      used != needed) {
    return {};
  }
  return text;
}

template <typename Ref>
Ref valueOfType(CFDictionaryRef dictionary, const char* key, CFTypeID type) {
  const void* value = CFDictionaryGetValue(dictionary, CFSTR(key));
  if (value == nullptr || CFGetTypeID(value) != type) {
    return nullptr;
  }
  return static_cast<Ref>(value);
}

std::optional<std::int32_t> numberValue(CFDictionaryRef dictionary, const char* key) {
  const auto number = valueOfType<CFNumberRef>(dictionary, key, CFNumberGetTypeID());
  std::int32_t value = 0;
  if (number == nullptr || !CFNumberGetValue(number, kCFNumberSInt32Type, &value)) {
    return std::nullopt;
  }
  return value;
}

std::string stringValue(CFDictionaryRef dictionary, const char* key) {
  return stringText(valueOfType<CFStringRef>(dictionary, key, CFStringGetTypeID()));
}

std::string getProductName(CFDictionaryRef dictionary) {
  const void* value = CFDictionaryGetValue(dictionary, CFSTR(kDisplayProductName));
  if (value == nullptr) {
    return {};
  }
  if (CFGetTypeID(value) == CFStringGetTypeID()) {
    return stringText(static_cast<CFStringRef>(value));
  }
  if (CFGetTypeID(value) != CFDictionaryGetTypeID()) {
    return {};
  }
  // Names by language: the first non-empty one.
  const auto names = static_cast<CFDictionaryRef>(value);
  std::vector<const void*> values(static_cast<std::size_t>(CFDictionaryGetCount(names)));
  CFDictionaryGetKeysAndValues(names, nullptr, values.data());
  for (const void* name : values) {
    if (name != nullptr && CFGetTypeID(name) == CFStringGetTypeID()) {
      auto text = stringText(static_cast<CFStringRef>(name));
      if (!text.empty()) {
        return text;
      }
    }
  }
  return {};
}

// How well a registry entry describes the display: each identity key that agrees (or that
// CoreGraphics does not know) adds to the score; one that contradicts rejects the entry.
std::optional<int> scoreEntry(CFDictionaryRef dictionary, std::uint32_t display) {
  struct key_t {
    const char* name;
    std::uint32_t cg_value;
    int weight;
  };
  const key_t keys[] = {
      {kDisplayVendorID, CGDisplayVendorNumber(display), 4},
      {kDisplayProductID, CGDisplayModelNumber(display), 4},
      {kDisplaySerialNumber, CGDisplaySerialNumber(display), 8},
  };
  int score = 0;
  for (const auto& key : keys) {
    const auto value = numberValue(dictionary, key.name);
    if (!value) {
      continue;
    }
    if (key.cg_value != 0 && key.cg_value != static_cast<std::uint32_t>(*value)) {
      return std::nullopt;
    }
    score += key.weight;
  }
  return score;
}

// The registry entry that best describes a display, or none.
cf_ref_t<CFDictionaryRef> copyDisplayInfo(std::uint32_t display) {
  io_iterator_t raw_iterator = 0;
  if (IOServiceGetMatchingServices(kIOMainPortDefault, IOServiceMatching("IODisplayConnect"),
                                   &raw_iterator) != KERN_SUCCESS ||
      raw_iterator == 0) {
    return cf_ref_t<CFDictionaryRef>{};
  }
  io_ref_t iterator{raw_iterator};

  cf_ref_t<CFDictionaryRef> best;
  int best_score = 0;
  while (const io_object_t raw_service = IOIteratorNext(iterator.get())) {
    io_ref_t service{raw_service};
    cf_ref_t<CFDictionaryRef> info{
        IODisplayCreateInfoDictionary(service.get(), kIODisplayOnlyPreferredName)};
    if (!info) {
      continue;
    }
    const auto score = scoreEntry(info.get(), display);
    if (score && *score > best_score) {
      best_score = *score;
      best = std::move(info);
    }
  }
  return best;
}

std::string numberText(CFDictionaryRef dictionary, const char* key) {
  return std::to_string(static_cast<std::uint32_t>(numberValue(dictionary, key).value_or(0)));
}

std::optional<std::uint32_t> createAssertion(const std::string& reason, const char* default_reason,
                                             bool user_activity) {
  const std::string& text = reason.empty() ? std::string{default_reason} : reason;
  cf_ref_t<CFStringRef> name{
      CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8)};
  if (!name) {
    DD_LOG(error) << (user_activity ? "Failed to create macOS display wake assertion reason."
                                    : "Failed to create macOS display sleep assertion reason.");
    return std::nullopt;
  }
  IOPMAssertionID id = 0;
  if (user_activity) {
    const IOReturn result =
        IOPMAssertionDeclareUserActivity(name.get(), kIOPMUserActiveRemote, &id);
    if (result != kIOReturnSuccess) {
      DD_LOG(error) << "Failed to declare macOS user activity for display wake: " << result;
      return std::nullopt;
    }
  } else {
    const IOReturn result = IOPMAssertionCreateWithName(kIOPMAssertPreventUserIdleDisplaySleep,
                                                        kIOPMAssertionLevelOn, name.get(), &id);
    if (result != kIOReturnSuccess) {
      DD_LOG(error) << "Failed to create macOS display sleep assertion: " << result;
      return std::nullopt;
    }
  }
  return id;
}

} // namespace

namespace detail {
std::uint64_t fnv1a64(const void* data, std::size_t size) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string formatDeviceId(const char* source, std::uint64_t hash) {
  char digits[17];
  std::snprintf(digits, sizeof(digits), "%016llx", static_cast<unsigned long long>(hash));
  return std::string{"macos-"} + source + "-" + digits;
}
} // namespace detail

bool MacApiLayer::isApiAccessAvailable() const {
  std::uint32_t count = 0;
  return mac_utils::isSuccess(CGGetActiveDisplayList(0, nullptr, &count));
}

std::string MacApiLayer::getErrorString(int error) const {
  const char* text = "Unknown CoreGraphics error";
  switch (error) {
  case kCGErrorSuccess:
    text = "Success";
    break;
  case kCGErrorFailure:
    text = "Failure";
    break;
  case kCGErrorIllegalArgument:
    text = "Illegal argument";
    break;
  case kCGErrorInvalidConnection:
    text = "Invalid connection";
    break;
  case kCGErrorInvalidContext:
    text = "Invalid context";
    break;
  case kCGErrorCannotComplete:
    text = "Cannot complete";
    break;
  case kCGErrorNotImplemented:
    text = "Not implemented";
    break;
  case kCGErrorRangeCheck:
    text = "Range check failed";
    break;
  case kCGErrorTypeCheck:
    text = "Type check failed";
    break;
  case kCGErrorInvalidOperation:
    text = "Invalid operation";
    break;
  case kCGErrorNoneAvailable:
    text = "None available";
    break;
  default:
    break;
  }
  return "[code: " + std::to_string(error) + "] " + text;
}

std::vector<std::uint32_t> MacApiLayer::getDisplayIds(MacQueryType type) const {
  const auto list = type == MacQueryType::Active ? CGGetActiveDisplayList : CGGetOnlineDisplayList;
  std::uint32_t count = 0;
  if (!mac_utils::isSuccess(list(0, nullptr, &count)) || count == 0) {
    return {};
  }
  std::vector<std::uint32_t> ids(count, 0);
  std::uint32_t filled = 0;
  if (!mac_utils::isSuccess(list(count, ids.data(), &filled))) {
    return {};
  }
  ids.resize(std::min(filled, count));
  return ids;
}

std::optional<std::uint32_t> MacApiLayer::declareUserActivity(const std::string& reason) {
  return createAssertion(reason, "libvantorel display detection", true);
}

std::optional<std::uint32_t> MacApiLayer::createDisplaySleepAssertion(const std::string& reason) {
  return createAssertion(reason, "libvantorel display capture", false);
}

bool MacApiLayer::releasePowerAssertion(std::uint32_t id) {
  const IOReturn result = IOPMAssertionRelease(id);
  if (result != kIOReturnSuccess) {
    DD_LOG(error) << "Failed to release macOS power assertion " << id << ": " << result;
    return false;
  }
  return true;
}

std::string MacApiLayer::getDeviceId(std::uint32_t display) const {
  // The EDID identifies a display across reconnections and restarts; without one the
  // registry identity does; the CoreGraphics numbers are the last resort.
  const auto edid = getEdid(display);
  if (!edid.empty()) {
    return detail::formatDeviceId("edid", detail::fnv1a64(edid.data(), edid.size()));
  }

  if (const auto info = copyDisplayInfo(display)) {
    const std::string text = "vendor=" + numberText(info.get(), kDisplayVendorID) +
                             ";product=" + numberText(info.get(), kDisplayProductID) +
                             ";serial=" + numberText(info.get(), kDisplaySerialNumber) +
                             ";serial_string=" + stringValue(info.get(), kDisplaySerialString) +
                             ";location=" + stringValue(info.get(), kIODisplayLocationKey) +
                             ";name=" + getProductName(info.get());
    return detail::formatDeviceId("iokit", detail::fnv1a64(text.data(), text.size()));
  }

  const std::string text = "vendor=" + std::to_string(CGDisplayVendorNumber(display)) +
                           ";model=" + std::to_string(CGDisplayModelNumber(display)) +
                           ";serial=" + std::to_string(CGDisplaySerialNumber(display)) +
                           ";unit=" + std::to_string(CGDisplayUnitNumber(display)) +
                           ";display=" + std::to_string(display);
  return detail::formatDeviceId("cg", detail::fnv1a64(text.data(), text.size()));
}

std::optional<MacDisplayMode> MacApiLayer::getCurrentDisplayMode(std::uint32_t display) const {
  const CGDisplayModeRef mode = CGDisplayCopyDisplayMode(display);
  if (mode == nullptr) {
    return std::nullopt;
  }
  auto converted = convertMode(mode);
  CGDisplayModeRelease(mode);
  return converted;
}

std::vector<MacDisplayMode> MacApiLayer::getDisplayModes(std::uint32_t display) const {
  std::vector<MacDisplayMode> modes;
  forEachMode(display, [&modes](CGDisplayModeRef, const MacDisplayMode& mode) {
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) {
      modes.push_back(mode);
    }
    return true;
  });
  return modes;
}

std::string MacApiLayer::getDisplayName(std::uint32_t display) const {
  return std::to_string(display);
}

std::string MacApiLayer::getFriendlyName(std::uint32_t display) const {
  const auto info = copyDisplayInfo(display);
  return info ? getProductName(info.get()) : std::string{};
}

EdidBytes MacApiLayer::getEdid(std::uint32_t display) const {
  const auto info = copyDisplayInfo(display);
  if (!info) {
    return {};
  }
  const auto data = valueOfType<CFDataRef>(info.get(), kIODisplayEDIDKey, CFDataGetTypeID());
  if (data == nullptr) {
    return {};
  }
  const UInt8* bytes = CFDataGetBytePtr(data);
  const CFIndex length = CFDataGetLength(data);
  if (bytes == nullptr || length <= 0) {
    return {};
  }
  EdidBytes edid(static_cast<std::size_t>(length));
  std::transform(bytes, bytes + length, edid.begin(), [](UInt8 byte) { return std::byte{byte}; });
  return edid;
}

std::optional<Rational> MacApiLayer::getDisplayScale(std::uint32_t display) const {
  const CGRect bounds = CGDisplayBounds(display);
  const std::size_t pixels = CGDisplayPixelsWide(display);
  if (!(bounds.size.width > 0.0) || pixels == 0) {
    return std::nullopt;
  }
  const double percent = static_cast<double>(pixels) / bounds.size.width * 100.0;
  return Rational{clampU32(roundToU64(percent)), 100};
}

std::optional<Point> MacApiLayer::getOriginPoint(std::uint32_t display) const {
  const CGRect bounds = CGDisplayBounds(display);
  return Point{roundToI32(bounds.origin.x), roundToI32(bounds.origin.y)};
}

bool MacApiLayer::isMainDisplay(std::uint32_t display) const {
  return CGDisplayIsMain(display);
}
bool MacApiLayer::isActive(std::uint32_t display) const {
  return CGDisplayIsActive(display);
}
bool MacApiLayer::isOnline(std::uint32_t display) const {
  return CGDisplayIsOnline(display);
}

std::uint32_t MacApiLayer::getMirrorMaster(std::uint32_t display) const {
  return CGDisplayMirrorsDisplay(display);
}

bool MacApiLayer::setDisplayMode(std::uint32_t display, const MacDisplayMode& requested) {
  // Only the first matching mode is tried: a failure to set it is a failure.
  bool matched = false;
  CGError result = kCGErrorSuccess;
  const bool listed =
      forEachMode(display, [&](CGDisplayModeRef mode, const MacDisplayMode& converted) {
        if (!mac_utils::fuzzyCompareModes(converted, requested)) {
          return true;
        }
        matched = true;
        result = CGDisplaySetDisplayMode(display, mode, nullptr);
        return false;
      });
  if (!listed) {
    DD_LOG(error) << "Failed to get available macOS display modes for " << display << "!";
    return false;
  }
  if (!matched) {
    DD_LOG(error) << "Failed to find a matching macOS display mode for " << display << "!";
    return false;
  }
  if (!mac_utils::isSuccess(result)) {
    DD_LOG(error) << getErrorString(result) << " failed to set macOS display mode for " << display
                  << "!";
    return false;
  }
  return true;
}

// Displays cannot be rearranged or mirrored from here.
bool MacApiLayer::setOriginPoint(std::uint32_t, const Point&) {
  return false;
}
bool MacApiLayer::setMirror(std::uint32_t, std::uint32_t) {
  return false;
}

} // namespace display_device
