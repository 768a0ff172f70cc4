#include "libdisplaydevice/mac_settings_utils.h"

#include "libdisplaydevice/json.h"
#include "libdisplaydevice/logging.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace display_device {
namespace {

Rational toRational(const DoubleOrRational& value) {
  if (const auto* rational = std::get_if<Rational>(&value)) {
    return *rational;
  }
  // Ten-thousandths of a hertz: 59.94 becomes 599400/10000.
  const double scaled = std::round(std::get<double>(value) * 10000.0);
  constexpr double u32_max = std::numeric_limits<std::uint32_t>::max();
  const double clamped = std::isnan(scaled) ? 0.0 : std::clamp(scaled, 0.0, u32_max);
  return Rational{static_cast<std::uint32_t>(clamped), 10000};
}

DeviceIdSet primaryDevicesOf(const EnumeratedDeviceList& devices) {
  DeviceIdSet primaries;
  for (const auto& device : devices) {
    if (device.info && device.info->primary) {
      primaries.insert(device.device_id);
    }
  }
  return primaries;
}

} // namespace

namespace mac_utils {

DeviceIdSet flattenTopology(const DisplayTopology& topology) {
  DeviceIdSet flattened;
  for (const auto& group : topology) {
    flattened.insert(group.begin(), group.end());
  }
  return flattened;
}

std::string getPrimaryDevice(const MacDisplayDeviceInterface& device,
                             const DisplayTopology& topology) {
  for (const auto& device_id : flattenTopology(topology)) {
    if (device.isPrimary(device_id)) {
      return device_id;
    }
  }
  return {};
}

std::optional<MacSingleDisplayConfigState::Initial>
computeInitialState(const std::optional<MacSingleDisplayConfigState::Initial>& prev_state,
                    const DisplayTopology& topology, const EnumeratedDeviceList& devices) {
  if (prev_state) {
    return *prev_state;
  }
  auto primaries = primaryDevicesOf(devices);
  if (primaries.empty()) {
    DD_LOG(error) << "Enumerated macOS device list does not contain primary devices!";
    return std::nullopt;
  }
  return MacSingleDisplayConfigState::Initial{topology, std::move(primaries)};
}

std::optional<MacSingleDisplayConfigState::Initial>
stripInitialState(const MacSingleDisplayConfigState::Initial& initial_state,
                  const EnumeratedDeviceList& devices) {
  DeviceIdSet available;
  for (const auto& device : devices) {
    available.insert(device.device_id);
  }

  auto topology = detail::stripUnavailableTopology(initial_state.topology, available);
  DeviceIdSet primaries;
  for (const auto& device_id : initial_state.primary_devices) {
    if (available.contains(device_id)) {
      primaries.insert(device_id);
    }
  }

  if (topology.empty()) {
    DD_LOG(error)
        << "Enumerated macOS device list does not contain any device from the initial state!";
    return std::nullopt;
  }
  if (primaries.empty()) {
    primaries = primaryDevicesOf(devices);
    if (primaries.empty()) {
      DD_LOG(error) << "Enumerated macOS device list does not contain primary devices!";
      return std::nullopt;
    }
  }

  if (topology != initial_state.topology || primaries != initial_state.primary_devices) {
    DD_LOG(warning) << "Adapting macOS initial state because some devices are unavailable.\n"
                    << "  - topology: " << toJson(initial_state.topology, JSON_COMPACT) << " -> "
                    << toJson(topology, JSON_COMPACT) << "\n"
                    << "  - primary devices: "
                    << toJson(initial_state.primary_devices, JSON_COMPACT) << " -> "
                    << toJson(primaries, JSON_COMPACT);
  }
  return MacSingleDisplayConfigState::Initial{std::move(topology), std::move(primaries)};
}

DeviceDisplayModeMap computeNewDisplayModes(const std::optional<Resolution>& resolution,
                                            const std::optional<DoubleOrRational>& refresh_rate,
                                            bool configuring_primary_devices,
                                            const std::string& device_to_configure,
                                            const DeviceIdSet& additional_devices,
                                            const DeviceDisplayModeMap& original_modes) {
  DeviceDisplayModeMap new_modes{original_modes};
  const auto devices = joinConfigurableDevices(device_to_configure, additional_devices);

  // operator[] gives a device without a base mode an all-zero entry.
  if (resolution) {
    for (const auto& device_id : devices) {
      new_modes[device_id].resolution = *resolution;
    }
  }
  if (refresh_rate) {
    const auto rate = toRational(*refresh_rate);
    if (configuring_primary_devices) {
      for (const auto& device_id : devices) {
        new_modes[device_id].refresh_rate = rate;
      }
    } else {
      new_modes[device_to_configure].refresh_rate = rate;
    }
  }
  return new_modes;
}

std::vector<std::string> joinConfigurableDevices(const std::string& device_to_configure,
                                                 const DeviceIdSet& additional_devices) {
  std::vector<std::string> devices{device_to_configure};
  devices.insert(devices.end(), additional_devices.begin(), additional_devices.end());
  return devices;
}

DdGuardFn modeGuardFn(MacDisplayDeviceInterface& device, const DeviceDisplayModeMap& modes) {
  DD_LOG(debug) << "Got macOS modes in modeGuardFn:\n" << toJson(modes, 2);
  return [&device, modes]() {
    if (!device.setDisplayModes(modes)) {
      DD_LOG(error)
          << "Failed to revert macOS display modes in modeGuardFn! Used the following modes:\n"
          << toJson(modes, 2);
    }
  };
}

void noopGuard() {}

} // namespace mac_utils

namespace detail {
DisplayTopology stripUnavailableTopology(const DisplayTopology& topology,
                                         const DeviceIdSet& available_devices) {
  DisplayTopology stripped;
  for (const auto& group : topology) {
    std::vector<std::string> kept;
    for (const auto& device_id : group) {
      if (available_devices.contains(device_id)) {
        kept.push_back(device_id);
      }
    }
    if (!kept.empty()) {
      stripped.push_back(std::move(kept));
    }
  }
  return stripped;
}
} // namespace detail

} // namespace display_device
