#pragma once
// The device-level view of the displays that the settings manager works with.

#include "libdisplaydevice/types.h"

#include <string>

namespace display_device {

class MacDisplayDeviceInterface {
public:
  virtual ~MacDisplayDeviceInterface() = default;

  [[nodiscard]] virtual bool isApiAccessAvailable() const = 0;
  [[nodiscard]] virtual EnumeratedDeviceList enumAvailableDevices() const = 0;
  [[nodiscard]] virtual std::string getDisplayName(const std::string& device_id) const = 0;
  [[nodiscard]] virtual DisplayTopology getCurrentTopology() const = 0;
  [[nodiscard]] virtual bool isTopologyValid(const DisplayTopology& topology) const = 0;
  [[nodiscard]] virtual bool isTopologyTheSame(const DisplayTopology& lhs,
                                               const DisplayTopology& rhs) const = 0;
  virtual bool setTopology(const DisplayTopology& new_topology) = 0;
  [[nodiscard]] virtual DeviceDisplayModeMap
  getCurrentDisplayModes(const DeviceIdSet& device_ids) const = 0;
  virtual bool setDisplayModes(const DeviceDisplayModeMap& modes) = 0;
  [[nodiscard]] virtual bool isPrimary(const std::string& device_id) const = 0;
  virtual bool setAsPrimary(const std::string& device_id) = 0;
  [[nodiscard]] virtual HdrStateMap getCurrentHdrStates(const DeviceIdSet& device_ids) const = 0;
  virtual bool setHdrStates(const HdrStateMap& states) = 0;
};

} // namespace display_device
