#include "display/libdisplaydevice/file_settings_persistence.h"

#include "display/libdisplaydevice/logging.h"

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

class fd_t {
public:
  explicit fd_t(int fd) : m_fd{fd} {}
  ~fd_t() { close(); }
  fd_t(const fd_t&) = delete;
  fd_t& operator=(const fd_t&) = delete;
  int get() const { return m_fd; }
  int close() {
    const int result = m_fd >= 0 ? ::close(m_fd) : 0;
    m_fd = -1;
    return result;
  }

private:
  int m_fd;
};

bool writeAll(int fd, const PersistenceBytes& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const auto result = ::write(fd, data.data() + written, data.size() - written);
    if (result < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    written += static_cast<std::size_t>(result);
  }
  return true;
}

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
  auto temporary = m_filepath;
  temporary += ".tmp";

  // The folder must already exist; none is created.
  fd_t file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (file.get() < 0) {
    DD_LOG(error) << "Failed to open " << m_filepath << " for writing!";
    return false;
  }

  int error = 0;
  if (!writeAll(file.get(), data) || ::fsync(file.get()) != 0) {
    error = errno;
  }
  if (file.close() != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && ::rename(temporary.c_str(), m_filepath.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    DD_LOG(error) << "Failed to write to " << m_filepath << "! Error:\n" << errorText(error);
    return false;
  }

  // Make the rename itself durable; the content is already on disk either way.
  const auto folder =
      m_filepath.has_parent_path() ? m_filepath.parent_path() : std::filesystem::path{"."};
  fd_t directory{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (directory.get() >= 0) {
    ::fsync(directory.get());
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
