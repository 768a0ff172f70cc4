#include "setup/setup.h"

#include "core/files.h"

namespace setup {

std::variant<std::filesystem::path, std::string> data_folder(const std::string& identifier) {
  const auto base = core::user_data_folder();
  if (!base) {
    return std::string{"the user's data folder is unknown: neither XDG_DATA_HOME nor HOME is set"};
  }
  return *base / identifier;
}

} // namespace setup
