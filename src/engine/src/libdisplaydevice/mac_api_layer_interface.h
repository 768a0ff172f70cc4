#pragma once
// The only seam between the display library and the operating system. Everything above
// it speaks in device ids and MacDisplayMode values and can run against a test double.

#include "libdisplaydevice/types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace display_device {

class MacApiLayerInterface {
public:
  virtual ~MacApiLayerInterface() = default;

  [[nodiscard]] virtual bool isApiAccessAvailable() const = 0;
  [[nodiscard]] virtual std::string getErrorString(int error) const = 0;
  [[nodiscard]] virtual std::vector<std::uint32_t> getDisplayIds(MacQueryType type) const = 0;
  [[nodiscard]] virtual std::optional<std::uint32_t>
  declareUserActivity(const std::string& reason) = 0;
  [[nodiscard]] virtual std::optional<std::uint32_t>
  createDisplaySleepAssertion(const std::string& reason) = 0;
  virtual bool releasePowerAssertion(std::uint32_t id) = 0;
  [[nodiscard]] virtual std::string getDeviceId(std::uint32_t display) const = 0;
  [[nodiscard]] virtual std::optional<MacDisplayMode>
  getCurrentDisplayMode(std::uint32_t display) const = 0;
  [[nodiscard]] virtual std::vector<MacDisplayMode>
  getDisplayModes(std::uint32_t display) const = 0;
  [[nodiscard]] virtual std::string getDisplayName(std::uint32_t display) const = 0;
  [[nodiscard]] virtual std::string getFriendlyName(std::uint32_t display) const = 0;
  [[nodiscard]] virtual EdidBytes getEdid(std::uint32_t display) const = 0;
  [[nodiscard]] virtual std::optional<Rational> getDisplayScale(std::uint32_t display) const = 0;
  [[nodiscard]] virtual std::optional<Point> getOriginPoint(std::uint32_t display) const = 0;
  [[nodiscard]] virtual bool isMainDisplay(std::uint32_t display) const = 0;
  [[nodiscard]] virtual bool isActive(std::uint32_t display) const = 0;
  [[nodiscard]] virtual bool isOnline(std::uint32_t display) const = 0;
  [[nodiscard]] virtual std::uint32_t getMirrorMaster(std::uint32_t display) const = 0;
  virtual bool setDisplayMode(std::uint32_t display, const MacDisplayMode& mode) = 0;
  virtual bool setOriginPoint(std::uint32_t display, const Point& origin) = 0;
  virtual bool setMirror(std::uint32_t display, std::uint32_t master) = 0;
};

} // namespace display_device
