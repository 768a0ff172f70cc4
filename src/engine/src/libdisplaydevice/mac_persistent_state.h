#pragma once
// Loads the record of what to restore once, keeps it in memory, and writes every change
// of it through a byte store.

#include "libdisplaydevice/mac_state_types.h"
#include "libdisplaydevice/settings_persistence_interface.h"

#include <memory>
#include <optional>
#include <stdexcept>

namespace display_device {

class MacPersistentStateLoadException : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class MacPersistentState {
public:
  // A null store keeps nothing. A store whose content cannot be read as a record is
  // logged and cleared (or throws when asked to), so that it is never mistaken for a
  // change still waiting to be reverted.
  explicit MacPersistentState(
      std::shared_ptr<SettingsPersistenceInterface> settings_persistence_api,
      bool throw_on_load_error = false);

  // True when the record now matches the argument (absent: nothing recorded).
  [[nodiscard]] bool persistState(const std::optional<MacSingleDisplayConfigState>& state);
  [[nodiscard]] const std::optional<MacSingleDisplayConfigState>& getState() const;
  [[nodiscard]] const std::shared_ptr<SettingsPersistenceInterface>&
  getSettingsPersistenceApi() const;

private:
  std::shared_ptr<SettingsPersistenceInterface> m_settings_persistence_api;
  std::optional<MacSingleDisplayConfigState> m_cached_state;
};

} // namespace display_device
