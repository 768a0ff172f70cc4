#include "libdisplaydevice/file_settings_persistence.h"

#include "libdisplaydevice/logging.h"

#include "atomic_file/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace display_device {
namespace {

std::string errorText(int error) {
  return "[" + std::to_string(error) + "] " + std::generic_category().message(error);
}

} // namespace

FileSettingsPersistence::FileSettingsPersistence(std::filesystem::path filepath)
    : m_filepath{std::move(filepath)} {
  if (m_filepath.empty()) {
    throw std::invalid_argument{"Empty filename provided for FileSettingsPersistence!"};
  }
}

bool FileSettingsPersistence::store(const PersistenceBytes& data) {
  // The folder must already exist; none is created.
  const std::string_view bytes{reinterpret_cast<const char*>(data.data()), data.size()};
  bool opened = false;
  if (const auto error = atomic_file::replace(m_filepath, bytes, 0644, &opened)) {
    if (!opened) {
      DD_LOG(error) << "Failed to open " << m_filepath << " for writing!";
    } else {
      DD_LOG(error) << "Failed to write to " << m_filepath << "! Error:\n"
                    << errorText(error.value());
    }
    return false;
  }
  return true;
}

std::optional<PersistenceBytes> FileSettingsPersistence::load() const {
  std::error_code error;
  const auto status = std::filesystem::status(m_filepath, error);
  if (!std::filesystem::status_known(status)) {
    if (error) {
      DD_LOG(error) << "Failed to load " << m_filepath << "! Error:\n"
                    << "[" << error.value() << "] " << error.message();
      return std::nullopt;
    }
    return PersistenceBytes{};
  }
  if (!std::filesystem::exists(status)) {
    return PersistenceBytes{};
  }

  error.clear();
  if (!std::filesystem::is_regular_file(m_filepath, error)) {
    if (error) {
      DD_LOG(error) << "Failed to inspect " << m_filepath << "! Error:\n"
                    << "[" << error.value() << "] " << error.message();
    } else {
      DD_LOG(error) << "Failed to load " << m_filepath << "! Path is not a regular file.";
    }
    return std::nullopt;
  }

  std::ifstream stream{m_filepath, std::ios::binary};
  if (!stream) {
    DD_LOG(error) << "Failed to open " << m_filepath << " for reading!";
    return std::nullopt;
  }
  try {
    stream.exceptions(std::ios::badbit);
    return PersistenceBytes{std::istreambuf_iterator<char>{stream},
                            std::istreambuf_iterator<char>{}};
  } catch (const std::exception& caught) {
    DD_LOG(error) << "Failed to read " << m_filepath << "! Error:\n" << caught.what();
    return std::nullopt;
  }
}

bool FileSettingsPersistence::clear() {
  std::error_code error;
  std::filesystem::remove(m_filepath, error);
  if (error) {
    DD_LOG(error) << "Failed to remove " << m_filepath << "! Error:\n"
                  << "[" << error.value() << "] " << error.message();
    return false;
  }
  return true;
}

} // namespace display_device
