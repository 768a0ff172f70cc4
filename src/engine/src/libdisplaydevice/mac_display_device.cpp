#include "libdisplaydevice/mac_display_device.h"

#include "libdisplaydevice/logging.h"
#include "libdisplaydevice/mac_utils.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace display_device {
namespace {
// Set while this thread puts displays back after a failed change. A rollback that fails
// in turn must not roll itself back: that would re-apply the failed request to the
// displays just restored.
thread_local bool rolling_back = false;

class rollback_scope_t {
public:
  rollback_scope_t() : m_outer{std::exchange(rolling_back, true)} {}
  ~rollback_scope_t() { rolling_back = m_outer; }
  rollback_scope_t(const rollback_scope_t&) = delete;
  rollback_scope_t& operator=(const rollback_scope_t&) = delete;

private:
  bool m_outer;
};
} // namespace

MacDisplayDevice::MacDisplayDevice(std::shared_ptr<MacApiLayerInterface> mac_api)
    : m_mac_api{std::move(mac_api)} {
  if (!m_mac_api) {
    throw std::invalid_argument{"Nullptr provided for MacApiLayerInterface in MacDisplayDevice!"};
  }
}

std::optional<std::uint32_t> MacDisplayDevice::getDisplayId(std::string_view device_id,
                                                            MacQueryType type) const {
  if (device_id.empty()) {
    return std::nullopt;
  }
  for (const auto display : m_mac_api->getDisplayIds(type)) {
    if (m_mac_api->getDeviceId(display) == device_id) {
      return display;
    }
  }
  return std::nullopt;
}

bool MacDisplayDevice::isApiAccessAvailable() const {
  return m_mac_api->isApiAccessAvailable();
}

EnumeratedDeviceList MacDisplayDevice::enumAvailableDevices() const {
  EnumeratedDeviceList devices;
  DeviceIdSet listed;
  for (const auto display : m_mac_api->getDisplayIds(MacQueryType::Online)) {
    auto device_id = m_mac_api->getDeviceId(display);
    if (device_id.empty() || listed.contains(device_id)) {
      continue;
    }
    listed.insert(device_id);

    EnumeratedDevice device;
    device.device_id = std::move(device_id);
    device.display_name = m_mac_api->getDisplayName(display);
    device.friendly_name = m_mac_api->getFriendlyName(display);
    if (device.friendly_name.empty()) {
      device.friendly_name = device.display_name;
    }
    device.edid = EdidData::parse(m_mac_api->getEdid(display));

    if (m_mac_api->isActive(display)) {
      if (const auto mode = m_mac_api->getCurrentDisplayMode(display)) {
        EnumeratedDevice::Info info;
        info.resolution = mode->resolution;
        info.resolution_scale = m_mac_api->getDisplayScale(display).value_or(Rational{0, 1});
        info.refresh_rate = mode->refresh_rate;
        info.primary = m_mac_api->isMainDisplay(display);
        info.origin_point = m_mac_api->getOriginPoint(display).value_or(Point{0, 0});
        device.info = info;
      } else {
        DD_LOG(warning) << "Active macOS display is missing current mode: " << display;
      }
    }
    device.is_internal = false;
    devices.push_back(std::move(device));
  }
  return devices;
}

std::string MacDisplayDevice::getDisplayName(const std::string& device_id) const {
  const auto display = getDisplayId(device_id, MacQueryType::Online);
  return display ? m_mac_api->getDisplayName(*display) : std::string{};
}

DisplayTopology MacDisplayDevice::getCurrentTopology() const {
  // A mirror set is keyed by the display the others mirror.
  std::vector<std::uint32_t> keys;
  DisplayTopology topology;
  for (const auto display : m_mac_api->getDisplayIds(MacQueryType::Active)) {
    auto device_id = m_mac_api->getDeviceId(display);
    if (device_id.empty()) {
      continue;
    }
    const auto master = m_mac_api->getMirrorMaster(display);
    const auto key = master != 0 ? master : display;
    const auto it = std::find(keys.begin(), keys.end(), key);
    if (it == keys.end()) {
      keys.push_back(key);
      topology.push_back({std::move(device_id)});
    } else {
      topology[static_cast<std::size_t>(it - keys.begin())].push_back(std::move(device_id));
    }
  }
  return topology;
}

bool MacDisplayDevice::isTopologyValid(const DisplayTopology& topology) const {
  if (topology.empty()) {
    return false;
  }
  DeviceIdSet seen;
  for (const auto& group : topology) {
    if (group.empty()) {
      return false;
    }
    for (const auto& device_id : group) {
      if (device_id.empty() || !seen.insert(device_id).second) {
        return false;
      }
    }
  }
  return true;
}

bool MacDisplayDevice::isTopologyTheSame(const DisplayTopology& lhs,
                                         const DisplayTopology& rhs) const {
  // Neither the order of the groups nor the order within a group carries meaning.
  const auto normalise = [](DisplayTopology topology) {
    for (auto& group : topology) {
      std::sort(group.begin(), group.end());
    }
    std::sort(topology.begin(), topology.end());
    return topology;
  };
  return normalise(lhs) == normalise(rhs);
}

bool MacDisplayDevice::setTopology(const DisplayTopology&) {
  return false;
}

DeviceDisplayModeMap MacDisplayDevice::getCurrentDisplayModes(const DeviceIdSet& device_ids) const {
  if (device_ids.empty()) {
    DD_LOG(error) << "Device id set is empty!";
    return {};
  }
  DeviceDisplayModeMap modes;
  for (const auto& device_id : device_ids) {
    const auto display = getDisplayId(device_id, MacQueryType::Active);
    if (!display) {
      DD_LOG(error) << "Failed to find active macOS display for " << device_id << "!";
      return {};
    }
    const auto mode = m_mac_api->getCurrentDisplayMode(*display);
    if (!mode) {
      DD_LOG(error) << "Failed to get current macOS display mode for " << device_id << "!";
      return {};
    }
    modes.emplace(device_id, *mode);
  }
  return modes;
}

bool MacDisplayDevice::setDisplayModes(const DeviceDisplayModeMap& modes) {
  if (modes.empty()) {
    DD_LOG(error) << "Modes map is empty!";
    return false;
  }

  // Validate everything before touching any display.
  struct target_t {
    std::uint32_t display;
    MacDisplayMode previous;
  };
  std::map<std::string, target_t, std::less<>> targets;
  for (const auto& [device_id, requested] : modes) {
    if (device_id.empty()) {
      DD_LOG(error) << "Device id is empty!";
      return false;
    }
    const auto display = getDisplayId(device_id, MacQueryType::Active);
    if (!display) {
      DD_LOG(error) << "Failed to find active macOS display for " << device_id << "!";
      return false;
    }
    const auto current = m_mac_api->getCurrentDisplayMode(*display);
    if (!current) {
      DD_LOG(error) << "Failed to get current macOS display mode for " << device_id << "!";
      return false;
    }
    if (!mac_utils::fuzzyCompareModes(*current, requested)) {
      const auto available = m_mac_api->getDisplayModes(*display);
      const auto& wanted = requested;
      const bool listed =
          std::any_of(available.begin(), available.end(), [&wanted](const auto& mode) {
            return mac_utils::fuzzyCompareModes(mode, wanted);
          });
      if (!listed) {
        DD_LOG(error) << "Requested macOS display mode is not available for " << device_id << "!";
        return false;
      }
    }
    targets.emplace(device_id, target_t{*display, *current});
  }

  // Apply in key order; on failure put back what was already changed.
  DeviceDisplayModeMap changed;
  for (const auto& [device_id, requested] : modes) {
    const auto& target = targets.find(device_id)->second;
    if (mac_utils::fuzzyCompareModes(target.previous, requested)) {
      continue;
    }
    if (!m_mac_api->setDisplayMode(target.display, requested)) {
      DD_LOG(error) << "Failed to set macOS display mode for " << device_id << "!";
      if (!changed.empty() && !rolling_back) {
        const rollback_scope_t scope;
        static_cast<void>(setDisplayModes(changed));
      }
      return false;
    }
    const auto now = m_mac_api->getCurrentDisplayMode(target.display);
    // Recorded either way: a display that failed the check may still have changed.
    changed.emplace(device_id, target.previous);
    if (!now || !mac_utils::fuzzyCompareModes(*now, requested)) {
      DD_LOG(error) << "Failed to verify macOS display mode for " << device_id << "!";
      if (!rolling_back) {
        const rollback_scope_t scope;
        static_cast<void>(setDisplayModes(changed));
      }
      return false;
    }
  }

  if (changed.empty()) {
    DD_LOG(debug) << "No changes were made to macOS display modes as they are equal.";
  }
  return true;
}

bool MacDisplayDevice::isPrimary(const std::string& device_id) const {
  const auto display = getDisplayId(device_id, MacQueryType::Active);
  return display && m_mac_api->isMainDisplay(*display);
}

bool MacDisplayDevice::setAsPrimary(const std::string&) {
  return false;
}

HdrStateMap MacDisplayDevice::getCurrentHdrStates(const DeviceIdSet& device_ids) const {
  HdrStateMap states;
  for (const auto& device_id : device_ids) {
    states.emplace(device_id, std::nullopt);
  }
  return states;
}

bool MacDisplayDevice::setHdrStates(const HdrStateMap& states) {
  return std::none_of(states.begin(), states.end(),
                      [](const auto& entry) { return entry.second.has_value(); });
}

} // namespace display_device
