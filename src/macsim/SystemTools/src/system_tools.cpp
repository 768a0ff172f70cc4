#include "SystemTools/SystemTools.h"

#include <cstdlib>

std::string macsim_system_tool(std::string_view system_path) {
  const auto slash = system_path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? system_path : system_path.substr(slash + 1);
  const char* folder = std::getenv("TALLOWFEN_MACSIM_TOOLS_DIR");
  std::string path = folder != nullptr && *folder != '\0' ? folder : TF_MACSIM_TOOLS_DIR;
  path += '/';
  path += name;
  return path;
}
