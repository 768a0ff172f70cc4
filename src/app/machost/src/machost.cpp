#include "machost/machost.h"

namespace machost {

std::optional<std::filesystem::path> bundle_contents(const std::filesystem::path& executable) {
  const auto folder = executable.parent_path();
  const auto contents = folder.parent_path();
  if (folder.filename() == "MacOS" && contents.filename() == "Contents") {
    return contents;
  }
  return std::nullopt;
}

bool MacHost::has_engine() const {
  if (!m_contents) {
    return false;
  }
  std::error_code error;
  return std::filesystem::is_regular_file(*m_contents / "MacOS" / "tallowfen-engine", error);
}

} // namespace machost
