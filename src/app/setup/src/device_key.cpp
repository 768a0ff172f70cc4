#include "setup/setup.h"

#include "core/files.h"
#include "logging/logging.h"

#include "link_proto/device_key.h"

#include <cstring>

namespace setup {
namespace {

const logging::Logger cloud_logger{"cloud"};

} // namespace

std::variant<cloud::DeviceKey::Seed, std::string>
load_device_key(const std::filesystem::path& file) {
  std::error_code read_error;
  if (const auto bytes = core::read_file(file, &read_error)) {
    if (bytes->size() == 32) {
      cloud::DeviceKey::Seed seed{};
      std::memcpy(seed.data(), bytes->data(), seed.size());
      return seed;
    }
    cloud_logger.warn("cloud: " + file.string() + " is not a device key; making a new one");
  } else if (read_error != std::errc::no_such_file_or_directory) {
    return "cannot read the device key " + file.string() + ": " + read_error.message();
  }
  // Without randomness there is no safe key to make: generate_key ends the process.
  const auto seed = link_proto::auth::generate_key().seed();
  const std::string_view bytes{reinterpret_cast<const char*>(seed.data()), seed.size()};
  if (const auto error = core::replace_file(file, bytes)) {
    return "cannot save the device key " + file.string() + ": " + error.message();
  }
  return seed;
}

} // namespace setup
