#pragma once
// Changes the Mac's displays for a stream and puts them back afterwards. On macOS only
// display modes change: the display must already be active, and topology, primary display
// and HDR are never touched.

#include "libdisplaydevice/audio_context_interface.h"
#include "libdisplaydevice/mac_display_device_interface.h"
#include "libdisplaydevice/mac_persistent_state.h"
#include "libdisplaydevice/settings_manager_interface.h"

#include <memory>

namespace display_device {

// Reserved for platform quirks; none are needed yet.
struct MacWorkarounds {};

class MacSettingsManager : public SettingsManagerInterface {
public:
  MacSettingsManager(std::shared_ptr<MacDisplayDeviceInterface> device_api,
                     std::shared_ptr<AudioContextInterface> audio_context_api,
                     std::unique_ptr<MacPersistentState> persistent_state,
                     MacWorkarounds workarounds);
  ~MacSettingsManager() override;

  [[nodiscard]] EnumeratedDeviceList enumAvailableDevices() const override;
  [[nodiscard]] std::string getDisplayName(const std::string& device_id) const override;
  [[nodiscard]] ApplyStatus applySettings(const SingleDisplayConfiguration& config) override;
  [[nodiscard]] RevertStatus revertSettings() override;
  bool resetPersistence() override;

  [[nodiscard]] const std::shared_ptr<AudioContextInterface>& getAudioContextApi() const;

private:
  std::shared_ptr<MacDisplayDeviceInterface> m_dd_api;
  std::shared_ptr<AudioContextInterface> m_audio_context_api;
  std::unique_ptr<MacPersistentState> m_persistence_state;
};

} // namespace display_device
