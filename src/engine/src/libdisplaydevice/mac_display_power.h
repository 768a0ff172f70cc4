#pragma once
// Wakes a display before capture and keeps displays from sleeping while a stream runs.

#include "libdisplaydevice/display_power_interface.h"
#include "libdisplaydevice/mac_api_layer_interface.h"

#include <memory>

namespace display_device {

class MacDisplayPower : public DisplayPowerInterface {
public:
  explicit MacDisplayPower(std::shared_ptr<MacApiLayerInterface> mac_api);

  // With a decimal display number: that display is active; otherwise any display is.
  [[nodiscard]] bool hasRequiredActiveDisplay(const std::string& display_name) const;

  bool wakeDisplay(const std::string& display_name, std::chrono::milliseconds timeout) override;
  std::unique_ptr<DisplayPowerGuardInterface> keepDisplayAwake(const std::string& reason) override;

private:
  std::shared_ptr<MacApiLayerInterface> m_mac_api;
};

} // namespace display_device
