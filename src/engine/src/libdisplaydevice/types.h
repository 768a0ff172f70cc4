#pragma once
// The display library's vocabulary: records that describe a display and a requested
// configuration, and the collections that cross its interfaces.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace display_device {

struct Resolution {
  std::uint32_t width{};
  std::uint32_t height{};
  bool operator==(const Resolution&) const = default;
};

// A denominator of 0 never compares fuzzily equal to anything.
struct Rational {
  std::uint32_t numerator{};
  std::uint32_t denominator{};
  bool operator==(const Rational&) const = default;
};

// Refresh rate or resolution scale.
using DoubleOrRational = std::variant<double, Rational>;

// Origin of a display in the global desktop space, in points.
struct Point {
  std::int32_t x{};
  std::int32_t y{};
  bool operator==(const Point&) const = default;
};

enum class HdrState { Disabled = 0, Enabled = 1 };

struct EdidData {
  std::string manufacturer_id; // three capital letters
  std::string product_code;    // four capital hexadecimal digits
  std::uint32_t serial_number{};

  // Validates the 128-byte base block and extracts the identity; extensions are ignored.
  static std::optional<EdidData> parse(const std::vector<std::byte>& data);

  bool operator==(const EdidData&) const = default;
};

// Live state of an active display. Declared outside EnumeratedDevice (and named inside it
// as Info) so that it is a complete type wherever the optional that holds it is made.
struct EnumeratedDeviceInfo {
  Resolution resolution;
  DoubleOrRational resolution_scale;
  DoubleOrRational refresh_rate;
  bool primary{};
  Point origin_point;
  std::optional<HdrState> hdr_state;
  bool operator==(const EnumeratedDeviceInfo&) const = default;
};

struct EnumeratedDevice {
  using Info = EnumeratedDeviceInfo;

  std::string device_id;
  std::string display_name;
  std::string friendly_name;
  std::optional<EdidData> edid;
  std::optional<Info> info; // present only for an active display
  bool is_internal{};
  bool operator==(const EnumeratedDevice&) const = default;
};

using EnumeratedDeviceList = std::vector<EnumeratedDevice>;

// What one stream asks of one display; an absent optional leaves that property alone.
struct SingleDisplayConfiguration {
  enum class DevicePreparation { VerifyOnly = 0, EnsureActive, EnsurePrimary, EnsureOnlyDisplay };

  std::string device_id;
  DevicePreparation device_prep{};
  std::optional<Resolution> resolution;
  std::optional<DoubleOrRational> refresh_rate;
  std::optional<HdrState> hdr_state;
  bool operator==(const SingleDisplayConfiguration&) const = default;
};

// A display mode reduced to what the library compares.
struct MacDisplayMode {
  Resolution resolution;
  Rational refresh_rate;
  bool operator==(const MacDisplayMode&) const = default;
};

enum class MacQueryType { Active = 0, Online = 1 };

// Groups of active displays that show the same picture (mirror sets).
using DisplayTopology = std::vector<std::vector<std::string>>;

using DeviceIdSet = std::set<std::string, std::less<>>;
using DeviceDisplayModeMap = std::map<std::string, MacDisplayMode, std::less<>>;
using HdrStateMap = std::map<std::string, std::optional<HdrState>, std::less<>>;

using EdidBytes = std::vector<std::byte>;
using PersistenceBytes = std::vector<std::uint8_t>;

} // namespace display_device
