#include "setup/setup.h"

#include <cstdlib>

namespace setup {

std::variant<std::filesystem::path, std::string> data_folder(const std::string& identifier) {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::filesystem::path{home} / ".local" / "share";
  } else {
    return std::string{"the user's data folder is unknown: neither XDG_DATA_HOME nor HOME is set"};
  }
  return base / identifier;
}

} // namespace setup
