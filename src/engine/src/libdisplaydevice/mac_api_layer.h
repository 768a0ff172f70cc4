#pragma once
// The display library's access to the Mac's display services, display registry and power
// assertions. Stateless: every call asks the system afresh.

#include "libdisplaydevice/mac_api_layer_interface.h"

namespace display_device {

class MacApiLayer : public MacApiLayerInterface {
public:
  [[nodiscard]] bool isApiAccessAvailable() const override;
  [[nodiscard]] std::string getErrorString(int error) const override;
  [[nodiscard]] std::vector<std::uint32_t> getDisplayIds(MacQueryType type) const override;
  [[nodiscard]] std::optional<std::uint32_t>
  declareUserActivity(const std::string& reason) override;
  [[nodiscard]] std::optional<std::uint32_t>
  createDisplaySleepAssertion(const std::string& reason) override;
  bool releasePowerAssertion(std::uint32_t id) override;
  [[nodiscard]] std::string getDeviceId(std::uint32_t display) const override;
  [[nodiscard]] std::optional<MacDisplayMode>
  getCurrentDisplayMode(std::uint32_t display) const override;
  [[nodiscard]] std::vector<MacDisplayMode> getDisplayModes(std::uint32_t display) const override;
  [[nodiscard]] std::string getDisplayName(std::uint32_t display) const override;
  [[nodiscard]] std::string getFriendlyName(std::uint32_t display) const override;
  [[nodiscard]] EdidBytes getEdid(std::uint32_t display) const override;
  [[nodiscard]] std::optional<Rational> getDisplayScale(std::uint32_t display) const override;
  [[nodiscard]] std::optional<Point> getOriginPoint(std::uint32_t display) const override;
  [[nodiscard]] bool isMainDisplay(std::uint32_t display) const override;
  [[nodiscard]] bool isActive(std::uint32_t display) const override;
  [[nodiscard]] bool isOnline(std::uint32_t display) const override;
  [[nodiscard]] std::uint32_t getMirrorMaster(std::uint32_t display) const override;
  bool setDisplayMode(std::uint32_t display, const MacDisplayMode& mode) override;
  bool setOriginPoint(std::uint32_t display, const Point& origin) override;
  bool setMirror(std::uint32_t display, std::uint32_t master) override;
};

namespace detail {
// 64-bit FNV-1a over the bytes.
[[nodiscard]] std::uint64_t fnv1a64(const void* data, std::size_t size);
// "macos-{source}-{hash as 16 lower-case hex digits}".
[[nodiscard]] std::string formatDeviceId(const char* source, std::uint64_t hash);
} // namespace detail

} // namespace display_device
