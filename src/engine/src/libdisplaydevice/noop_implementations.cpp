#include "libdisplaydevice/noop_implementations.h"

namespace display_device {

bool NoopAudioContext::capture() {
  m_is_captured = true;
  return true;
}

bool NoopAudioContext::isCaptured() const {
  return m_is_captured;
}

void NoopAudioContext::release() {
  m_is_captured = false;
}

bool NoopSettingsPersistence::store(const PersistenceBytes&) {
  return true;
}

std::optional<PersistenceBytes> NoopSettingsPersistence::load() const {
  return PersistenceBytes{};
}

bool NoopSettingsPersistence::clear() {
  return true;
}

} // namespace display_device
