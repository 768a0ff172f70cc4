#pragma once
// Device-level view of the Mac's displays: speaks in device ids and turns them into
// display numbers through the API layer. Only display modes can be changed on macOS;
// topology, primary display and HDR can be read (HDR only as unknown) but not changed.

#include "libdisplaydevice/mac_api_layer_interface.h"
#include "libdisplaydevice/mac_display_device_interface.h"

#include <memory>
#include <string_view>

namespace display_device {

class MacDisplayDevice : public MacDisplayDeviceInterface {
public:
  explicit MacDisplayDevice(std::shared_ptr<MacApiLayerInterface> mac_api);

  // The first display of the list whose device id matches.
  [[nodiscard]] std::optional<std::uint32_t> getDisplayId(std::string_view device_id,
                                                          MacQueryType type) const;

  [[nodiscard]] bool isApiAccessAvailable() const override;
  [[nodiscard]] EnumeratedDeviceList enumAvailableDevices() const override;
  [[nodiscard]] std::string getDisplayName(const std::string& device_id) const override;
  [[nodiscard]] DisplayTopology getCurrentTopology() const override;
  [[nodiscard]] bool isTopologyValid(const DisplayTopology& topology) const override;
  [[nodiscard]] bool isTopologyTheSame(const DisplayTopology& lhs,
                                       const DisplayTopology& rhs) const override;
  bool setTopology(const DisplayTopology& new_topology) override;
  [[nodiscard]] DeviceDisplayModeMap
  getCurrentDisplayModes(const DeviceIdSet& device_ids) const override;
  bool setDisplayModes(const DeviceDisplayModeMap& modes) override;
  [[nodiscard]] bool isPrimary(const std::string& device_id) const override;
  bool setAsPrimary(const std::string& device_id) override;
  [[nodiscard]] HdrStateMap getCurrentHdrStates(const DeviceIdSet& device_ids) const override;
  bool setHdrStates(const HdrStateMap& states) override;

private:
  std::shared_ptr<MacApiLayerInterface> m_mac_api;
};

} // namespace display_device
