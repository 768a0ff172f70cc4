#pragma once
// Helpers of the settings manager. None of them changes a display, except the callable
// that modeGuardFn returns.

#include "libdisplaydevice/mac_display_device_interface.h"
#include "libdisplaydevice/mac_state_types.h"

#include <functional>
#include <optional>
#include <vector>

namespace display_device {
namespace mac_utils {

// Every id of every group.
[[nodiscard]] DeviceIdSet flattenTopology(const DisplayTopology& topology);

// The first id (in byte order) that the device reports as primary; empty when none is.
[[nodiscard]] std::string getPrimaryDevice(const MacDisplayDeviceInterface& device,
                                           const DisplayTopology& topology);

// The state before the first change: the one recorded earlier, else the current topology
// with the current primary displays.
[[nodiscard]] std::optional<MacSingleDisplayConfigState::Initial>
computeInitialState(const std::optional<MacSingleDisplayConfigState::Initial>& prev_state,
                    const DisplayTopology& topology, const EnumeratedDeviceList& devices);

// The initial state reduced to the displays that are still there.
[[nodiscard]] std::optional<MacSingleDisplayConfigState::Initial>
stripInitialState(const MacSingleDisplayConfigState::Initial& initial_state,
                  const EnumeratedDeviceList& devices);

// The base modes with the requested resolution on the device and its additional devices,
// and the requested refresh rate on the device (or on all of them with the flag).
[[nodiscard]] DeviceDisplayModeMap
computeNewDisplayModes(const std::optional<Resolution>& resolution,
                       const std::optional<DoubleOrRational>& refresh_rate,
                       bool configuring_primary_devices, const std::string& device_to_configure,
                       const DeviceIdSet& additional_devices,
                       const DeviceDisplayModeMap& original_modes);

// The device first, then the others in byte order.
[[nodiscard]] std::vector<std::string>
joinConfigurableDevices(const std::string& device_to_configure,
                        const DeviceIdSet& additional_devices);

using DdGuardFn = std::function<void()>;

// A callable that sets the given modes back on the device.
[[nodiscard]] DdGuardFn modeGuardFn(MacDisplayDeviceInterface& device,
                                    const DeviceDisplayModeMap& modes);
void noopGuard();

} // namespace mac_utils

namespace detail {
// Keeps, group by group, the ids that are available; drops groups left empty.
[[nodiscard]] DisplayTopology stripUnavailableTopology(const DisplayTopology& topology,
                                                       const DeviceIdSet& available_devices);
} // namespace detail

} // namespace display_device
