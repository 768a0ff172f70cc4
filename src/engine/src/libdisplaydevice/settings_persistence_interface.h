#pragma once
// A byte store for the persisted display state.

#include "libdisplaydevice/types.h"

#include <optional>

namespace display_device {

class SettingsPersistenceInterface {
public:
  virtual ~SettingsPersistenceInterface() = default;

  virtual bool store(const PersistenceBytes& data) = 0;
  // An engaged empty result means nothing is stored; an empty optional that the store
  // could not be read.
  [[nodiscard]] virtual std::optional<PersistenceBytes> load() const = 0;
  virtual bool clear() = 0;
};

} // namespace display_device
