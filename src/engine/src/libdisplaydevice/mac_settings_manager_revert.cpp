// Reverting, resetting, and the operations that only forward to the display device.

#include "libdisplaydevice/json.h"
#include "libdisplaydevice/logging.h"
#include "libdisplaydevice/mac_settings_manager.h"
#include "libdisplaydevice/mac_settings_utils.h"

namespace display_device {

MacSettingsManager::~MacSettingsManager() {
  // Neither reverts nor clears: a record left now is reverted at the next start.
  m_persistence_state.reset();
  m_audio_context_api.reset();
  m_dd_api.reset();
}

EnumeratedDeviceList MacSettingsManager::enumAvailableDevices() const {
  return m_dd_api->enumAvailableDevices();
}

std::string MacSettingsManager::getDisplayName(const std::string& device_id) const {
  return m_dd_api->getDisplayName(device_id);
}

const std::shared_ptr<AudioContextInterface>& MacSettingsManager::getAudioContextApi() const {
  return m_audio_context_api;
}

SettingsManagerInterface::RevertStatus MacSettingsManager::revertSettings() {
  const auto& cached_state = m_persistence_state->getState();
  if (!cached_state) {
    return RevertStatus::Ok;
  }
  if (!m_dd_api->isApiAccessAvailable()) {
    return RevertStatus::ApiUnavailable;
  }

  const auto current_topology = m_dd_api->getCurrentTopology();
  if (!m_dd_api->isTopologyValid(current_topology)) {
    DD_LOG(error) << "Retrieved current macOS topology is invalid:\n"
                  << toJson(current_topology, 2);
    return RevertStatus::TopologyInvalid;
  }
  const auto& modified = cached_state->modified;
  if (!m_dd_api->isTopologyValid(modified.topology)) {
    DD_LOG(error) << "Trying to revert macOS modes using invalid modified topology:\n"
                  << toJson(modified.topology, 2);
    return RevertStatus::TopologyInvalid;
  }
  if (!m_dd_api->isTopologyTheSame(current_topology, modified.topology)) {
    DD_LOG(error) << "Cannot revert macOS display modes because topology changes are not supported "
                     "in phase 2.";
    return RevertStatus::TopologyChangeUnsupported;
  }
  if (!modified.original_hdr_states.empty()) {
    DD_LOG(error) << "Cannot revert macOS HDR state because HDR mutations are unsupported.";
    return RevertStatus::HdrRevertUnsupported;
  }
  if (!modified.original_primary_device.empty()) {
    DD_LOG(error) << "Cannot revert macOS primary display because primary mutations are "
                     "unsupported in phase 2.";
    return RevertStatus::PrimaryRevertUnsupported;
  }

  DeviceDisplayModeMap undo_modes;
  bool modes_changed = false;
  if (!modified.original_modes.empty()) {
    const auto current_modes =
        m_dd_api->getCurrentDisplayModes(mac_utils::flattenTopology(modified.topology));
    if (current_modes.empty()) {
      DD_LOG(error) << "Failed to get current macOS display modes for revert!";
      return RevertStatus::ModeRevertFailed;
    }
    if (current_modes != modified.original_modes) {
      DD_LOG(info) << "Trying to change back macOS display modes to:\n"
                   << toJson(modified.original_modes, 2);
      if (!m_dd_api->setDisplayModes(modified.original_modes)) {
        return RevertStatus::ModeRevertFailed;
      }
      undo_modes = current_modes;
      modes_changed = true;
    }
  }

  if (!m_persistence_state->persistState(std::nullopt)) {
    DD_LOG(error) << "Failed to clear reverted macOS display settings! Undoing mode changes...";
    if (modes_changed) {
      static_cast<void>(m_dd_api->setDisplayModes(undo_modes));
    }
    return RevertStatus::PersistenceClearFailed;
  }

  if (m_audio_context_api->isCaptured()) {
    m_audio_context_api->release();
  }
  return RevertStatus::Ok;
}

bool MacSettingsManager::resetPersistence() {
  if (!m_persistence_state->getState()) {
    return true;
  }
  if (!m_persistence_state->persistState(std::nullopt)) {
    return false;
  }
  if (m_audio_context_api->isCaptured()) {
    m_audio_context_api->release();
  }
  return true;
}

} // namespace display_device
