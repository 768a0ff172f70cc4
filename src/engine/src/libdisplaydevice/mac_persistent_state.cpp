#include "libdisplaydevice/mac_persistent_state.h"

#include "libdisplaydevice/json.h"
#include "libdisplaydevice/logging.h"
#include "libdisplaydevice/noop_implementations.h"

namespace display_device {
namespace {

// Every record the settings manager writes holds valid topologies (it refuses to work
// with an invalid one), so one that does not can only come from a damaged file.
bool isTopologyWellFormed(const DisplayTopology& topology) {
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

} // namespace

MacPersistentState::MacPersistentState(
    std::shared_ptr<SettingsPersistenceInterface> settings_persistence_api,
    bool throw_on_load_error)
    : m_settings_persistence_api{std::move(settings_persistence_api)} {
  if (!m_settings_persistence_api) {
    m_settings_persistence_api = std::make_shared<NoopSettingsPersistence>();
  }

  std::string error_message;
  bool content_unreadable = false;
  const auto data = m_settings_persistence_api->load();
  if (!data) {
    error_message = "Failed to load macOS persistent settings!";
  } else if (!data->empty()) {
    m_cached_state = MacSingleDisplayConfigState{};
    const std::string text{data->begin(), data->end()};
    std::string parse_error;
    if (!fromJson(text, *m_cached_state, &parse_error)) {
      error_message = "Failed to parse macOS persistent settings! Error:\n" + parse_error;
      content_unreadable = true;
    } else if (!isTopologyWellFormed(m_cached_state->initial.topology) ||
               !isTopologyWellFormed(m_cached_state->modified.topology)) {
      error_message = "Failed to parse macOS persistent settings! Error:\n"
                      "The recorded display topology is invalid.";
      content_unreadable = true;
    }
  }

  if (error_message.empty()) {
    return;
  }
  if (throw_on_load_error) {
    throw MacPersistentStateLoadException{error_message};
  }
  DD_LOG(error) << error_message;
  m_cached_state = std::nullopt;
  if (content_unreadable) {
    // Nothing can ever be restored from it; left in place it would look like a revert
    // that is still pending.
    if (m_settings_persistence_api->clear()) {
      DD_LOG(warning) << "Discarded the unreadable macOS persistent settings.";
    }
  }
}

bool MacPersistentState::persistState(const std::optional<MacSingleDisplayConfigState>& state) {
  if (m_cached_state == state) {
    return true;
  }

  if (state) {
    bool success = false;
    const auto text = toJson(*state, 2, &success);
    if (!success) {
      DD_LOG(error) << "Failed to serialize new macOS persistent state! Error:\n" << text;
      return false;
    }
    if (!m_settings_persistence_api->store(PersistenceBytes{text.begin(), text.end()})) {
      return false;
    }
    m_cached_state = state;
    return true;
  }

  if (!m_settings_persistence_api->clear()) {
    return false;
  }
  m_cached_state = std::nullopt;
  return true;
}

const std::optional<MacSingleDisplayConfigState>& MacPersistentState::getState() const {
  return m_cached_state;
}

const std::shared_ptr<SettingsPersistenceInterface>&
MacPersistentState::getSettingsPersistenceApi() const {
  return m_settings_persistence_api;
}

} // namespace display_device
