#pragma once
// Keeps the persisted display state in one file.

#include "libdisplaydevice/settings_persistence_interface.h"

#include <filesystem>

namespace display_device {

class FileSettingsPersistence : public SettingsPersistenceInterface {
public:
  explicit FileSettingsPersistence(std::filesystem::path filepath);

  // Writes a temporary file beside the target and renames it over the target, so that a
  // crash while writing leaves either the old or the new content, never a torn file.
  bool store(const PersistenceBytes& data) override;
  [[nodiscard]] std::optional<PersistenceBytes> load() const override;
  // A file that does not exist is not an error.
  bool clear() override;

private:
  std::filesystem::path m_filepath;
};

} // namespace display_device
