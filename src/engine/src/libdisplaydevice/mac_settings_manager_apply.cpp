// Applying a configuration: decide everything first, then change the modes, then record
// what must be restored (undoing the change when it cannot be recorded).

#include "libdisplaydevice/json.h"
#include "libdisplaydevice/logging.h"
#include "libdisplaydevice/mac_settings_manager.h"
#include "libdisplaydevice/mac_settings_utils.h"
#include "libdisplaydevice/noop_implementations.h"

#include <algorithm>
#include <stdexcept>

namespace display_device {
namespace {

struct MacApplyPlan {
  MacSingleDisplayConfigState new_state;
  std::string device_to_configure;
  DeviceIdSet additional_devices;
  DeviceDisplayModeMap previous_original_modes;
  bool primary_requested{};
};

// The modes to put back when the new record cannot be written; filled only when a mode
// really changed.
struct ModeRollbackState {
  bool changed{};
  DeviceDisplayModeMap modes;
};

bool changeDisplayModes(MacDisplayDeviceInterface& device,
                        const DeviceDisplayModeMap& current_modes,
                        const DeviceDisplayModeMap& new_modes, ModeRollbackState& rollback) {
  if (new_modes == current_modes) {
    return true;
  }
  DD_LOG(info) << "Changing macOS display modes to:\n" << toJson(new_modes, 2);
  if (!device.setDisplayModes(new_modes)) {
    return false;
  }

  DeviceIdSet device_ids;
  for (const auto& [device_id, mode] : new_modes) {
    device_ids.insert(device_id);
  }
  const auto modes_now = device.getCurrentDisplayModes(device_ids);
  if (modes_now.empty()) {
    DD_LOG(error) << "Failed to verify changed macOS display modes!";
    static_cast<void>(device.setDisplayModes(current_modes));
    return false;
  }
  if (modes_now == current_modes) {
    // The requested modes were fuzzily equal to the current ones: nothing changed.
    return true;
  }
  rollback.changed = true;
  rollback.modes = current_modes;
  return true;
}

} // namespace

MacSettingsManager::MacSettingsManager(std::shared_ptr<MacDisplayDeviceInterface> device_api,
                                       std::shared_ptr<AudioContextInterface> audio_context_api,
                                       std::unique_ptr<MacPersistentState> persistent_state,
                                       MacWorkarounds)
    : m_dd_api{std::move(device_api)}, m_audio_context_api{std::move(audio_context_api)},
      m_persistence_state{std::move(persistent_state)} {
  if (!m_dd_api) {
    throw std::invalid_argument{
        "Nullptr provided for MacDisplayDeviceInterface in MacSettingsManager!"};
  }
  if (!m_audio_context_api) {
    m_audio_context_api = std::make_shared<NoopAudioContext>();
  }
  if (!m_persistence_state) {
    throw std::invalid_argument{"Nullptr provided for MacPersistentState in MacSettingsManager!"};
  }
}

SettingsManagerInterface::ApplyStatus
MacSettingsManager::applySettings(const SingleDisplayConfiguration& config) {
  const bool api_available = m_dd_api->isApiAccessAvailable();
  DD_LOG(info) << "Trying to apply macOS display device settings. API is available: "
               << toJson(api_available);
  if (!api_available) {
    return ApplyStatus::ApiUnavailable;
  }
  DD_LOG(info) << "Using the following macOS configuration:\n" << toJson(config, 2);

  if (config.hdr_state) {
    return ApplyStatus::HdrStatePrepFailed;
  }
  if (config.device_prep != SingleDisplayConfiguration::DevicePreparation::VerifyOnly) {
    DD_LOG(error) << "macOS phase 2 only supports VerifyOnly device preparation.";
    return ApplyStatus::DevicePrepFailed;
  }

  const auto& cached_state = m_persistence_state->getState();
  const auto topology = m_dd_api->getCurrentTopology();
  if (!m_dd_api->isTopologyValid(topology)) {
    DD_LOG(error) << "Retrieved current macOS topology is invalid:\n" << toJson(topology, 2);
    return ApplyStatus::DevicePrepFailed;
  }

  const auto devices = m_dd_api->enumAvailableDevices();
  if (devices.empty()) {
    DD_LOG(error) << "Failed to enumerate macOS display devices!";
    return ApplyStatus::DevicePrepFailed;
  }

  const auto initial = mac_utils::computeInitialState(
      cached_state ? std::make_optional(cached_state->initial) : std::nullopt, topology, devices);
  if (!initial) {
    return ApplyStatus::DevicePrepFailed;
  }

  MacApplyPlan plan;
  // The record keeps the unreduced initial state; the reduced one only picks displays.
  plan.new_state.initial = *initial;
  const auto stripped_initial = mac_utils::stripInitialState(*initial, devices);
  if (!stripped_initial) {
    return ApplyStatus::DevicePrepFailed;
  }

  if (config.device_id.empty()) {
    plan.primary_requested = true;
    plan.additional_devices = stripped_initial->primary_devices;
    plan.device_to_configure = *plan.additional_devices.begin();
    plan.additional_devices.erase(plan.additional_devices.begin());
  } else {
    plan.device_to_configure = config.device_id;
    for (const auto& group : topology) {
      if (std::find(group.begin(), group.end(), config.device_id) != group.end()) {
        for (const auto& device_id : group) {
          if (device_id != config.device_id) {
            plan.additional_devices.insert(device_id);
          }
        }
        break;
      }
    }
  }

  const auto device =
      std::find_if(devices.begin(), devices.end(), [&](const EnumeratedDevice& item) {
        return item.device_id == plan.device_to_configure;
      });
  if (device == devices.end() || !device->info ||
      !mac_utils::flattenTopology(topology).contains(plan.device_to_configure)) {
    DD_LOG(error) << "macOS device " << toJson(plan.device_to_configure, JSON_COMPACT)
                  << " is not active!";
    return ApplyStatus::DevicePrepFailed;
  }

  plan.new_state.modified.topology = topology;
  if (cached_state) {
    plan.previous_original_modes = cached_state->modified.original_modes;
  }

  ModeRollbackState rollback;
  const bool mode_requested = config.resolution || config.refresh_rate;
  if (mode_requested || !plan.previous_original_modes.empty()) {
    const auto current_modes = m_dd_api->getCurrentDisplayModes(
        mac_utils::flattenTopology(plan.new_state.modified.topology));
    if (current_modes.empty()) {
      DD_LOG(error) << "Failed to get current macOS display modes!";
      return ApplyStatus::DisplayModePrepFailed;
    }

    if (mode_requested) {
      // Modes from before the first change stay the base, so a revert goes back to them
      // however many applies came in between.
      const auto& base_modes =
          plan.previous_original_modes.empty() ? current_modes : plan.previous_original_modes;
      const auto new_modes = mac_utils::computeNewDisplayModes(
          config.resolution, config.refresh_rate, plan.primary_requested, plan.device_to_configure,
          plan.additional_devices, base_modes);
      if (!changeDisplayModes(*m_dd_api, current_modes, new_modes, rollback)) {
        DD_LOG(error) << "Failed to apply new macOS display modes!";
        return ApplyStatus::DisplayModePrepFailed;
      }
      plan.new_state.modified.original_modes = base_modes;
    } else if (!changeDisplayModes(*m_dd_api, current_modes, plan.previous_original_modes,
                                   rollback)) {
      DD_LOG(error) << "Failed to restore original macOS display modes!";
      return ApplyStatus::DisplayModePrepFailed;
    }
  }

  if (!m_persistence_state->persistState(plan.new_state)) {
    DD_LOG(error) << "Failed to persist macOS display settings! Undoing changes...";
    if (rollback.changed) {
      static_cast<void>(m_dd_api->setDisplayModes(rollback.modes));
    }
    return ApplyStatus::PersistenceSaveFailed;
  }
  return ApplyStatus::Ok;
}

} // namespace display_device
