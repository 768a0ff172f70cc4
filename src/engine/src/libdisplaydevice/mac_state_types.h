#pragma once
// The record of what the settings manager changed and must put back; its JSON text is
// the content of the persisted state file.

#include "libdisplaydevice/types.h"

#include <string>

namespace display_device {

struct MacSingleDisplayConfigState {
  // The displays as they were before the first change.
  struct Initial {
    DisplayTopology topology;
    DeviceIdSet primary_devices;
    bool operator==(const Initial&) const = default;
  };

  // The displays as the settings manager left them, and what must be restored.
  struct Modified {
    DisplayTopology topology;
    DeviceDisplayModeMap original_modes;
    HdrStateMap original_hdr_states;
    std::string original_primary_device;
    bool operator==(const Modified&) const = default;
  };

  Initial initial;
  Modified modified;
  bool operator==(const MacSingleDisplayConfigState&) const = default;
};

} // namespace display_device
