#pragma once
// Applying a display configuration for a stream and putting the displays back afterwards.

#include "libdisplaydevice/types.h"

#include <string>

namespace display_device {

class SettingsManagerInterface {
public:
  enum class ApplyStatus {
    Ok = 0,
    ApiUnavailable, // try again later
    DevicePrepFailed,
    PrimaryDevicePrepFailed,
    DisplayModePrepFailed,
    HdrStatePrepFailed,
    PersistenceSaveFailed, // the changes were made, not recorded, and undone
  };

  enum class RevertStatus {
    Ok = 0,
    ApiUnavailable, // try again later
    TopologyInvalid,
    TopologyChangeUnsupported,
    PrimaryRevertUnsupported,
    ModeRevertFailed,
    HdrRevertUnsupported,
    PersistenceClearFailed, // the modes were restored, not recorded, and changed again
  };

  virtual ~SettingsManagerInterface() = default;

  [[nodiscard]] virtual EnumeratedDeviceList enumAvailableDevices() const = 0;
  [[nodiscard]] virtual std::string getDisplayName(const std::string& device_id) const = 0;
  [[nodiscard]] virtual ApplyStatus applySettings(const SingleDisplayConfiguration& config) = 0;
  [[nodiscard]] virtual RevertStatus revertSettings() = 0;
  virtual bool resetPersistence() = 0;
};

} // namespace display_device
