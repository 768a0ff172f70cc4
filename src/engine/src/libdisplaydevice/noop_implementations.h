#pragma once
// Do-nothing implementations used where no real one is supplied.

#include "libdisplaydevice/audio_context_interface.h"
#include "libdisplaydevice/settings_persistence_interface.h"

namespace display_device {

class NoopAudioContext : public AudioContextInterface {
public:
  bool capture() override;
  [[nodiscard]] bool isCaptured() const override;
  void release() override;

private:
  bool m_is_captured{};
};

// Keeps nothing: every store and clear succeeds and a load finds nothing.
class NoopSettingsPersistence : public SettingsPersistenceInterface {
public:
  bool store(const PersistenceBytes& data) override;
  [[nodiscard]] std::optional<PersistenceBytes> load() const override;
  bool clear() override;
};

} // namespace display_device
